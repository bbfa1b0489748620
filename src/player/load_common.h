// Steps shared by the mesh, curve, light, generated-mesh, material and scene section loaders:
// adding a section's record to its pool, taking a child node as an element, and reading an
// element's text as a number. Each reports a fault through DocumentReport (one line naming the
// document, the section and the element) and returns null or false, so the loader can skip the
// element. Main thread.
#pragma once

#include <cstdint>

class TiXmlElement;
class TiXmlNode;
struct DocumentSite;
struct IdPool;

// Adds one element to `pool` and returns its record, or null (reported) when the pool is missing
// or full; the element's position in its section then names no record.
void* SectionRecordAdd(IdPool* pool, const DocumentSite* site);
// The node as an element, or null (reported as "`what` is not an element").
const TiXmlElement* ElementOrReport(const TiXmlNode* node, const DocumentSite* site,
                                    const char* what);
// The element's text (its first child, which must be character data) as a number.
bool ReadIntNumberText(const TiXmlNode* element, const DocumentSite* site, int32_t* out);
bool ReadRealNumberText(const TiXmlNode* element, const DocumentSite* site, float* out);
// Whether the node is an element of that exact name.
bool ElementNamed(const TiXmlNode* node, const char* name);
