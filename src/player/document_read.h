// Reading a document: the compressed-object framing and its inflation, the number, text and
// ParamValue readers, the console line about a malformed element, and the sections found by
// position. Called by the section loaders (load_common, load_textures, load_meshes, load_scene,
// load_timeline) and by the walk over the sections (document). ReadCompressedObject's buffer
// belongs to its caller; the texts and nodes the other readers return belong to the document. Main
// thread only.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <cstdio>

// Where a loader is, for console lines about malformed input.
struct DocumentSite {
  const char* document;  // "demo.xmlz" or "loading.xmlz" (DocumentName(demo))
  const char* section;   // a short section name, e.g. "meshes", "texture graph"
  uint32_t element;      // 1-based position of the element within its section; 0 for the section
};
const char* DocumentName(bool demo);
// One console line naming the document, the section and the element, then the message.
void DocumentReport(const DocumentSite* site, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Number rules: strtol base 10 (clamped to int32), strtod in the C locale rounded to float.
int32_t ParseIntText(const char* text);
float ParseRealText(const char* text);
// Attribute and element-text readers: a missing attribute or text is reported through
// DocumentReport, *out is set to 0 and false returned.
bool ReadIntAttribute(const TiXmlElement* element, const char* name, const DocumentSite* site,
                      int32_t* out);
bool ReadRealAttribute(const TiXmlElement* element, const char* name, const DocumentSite* site,
                       float* out);
const char* ReadTextAttribute(const TiXmlElement* element, const char* name,
                              const DocumentSite* site);
bool ReadIntText(const TiXmlNode* element, const DocumentSite* site, int32_t* out);
bool ReadRealText(const TiXmlNode* element, const DocumentSite* site, float* out);

enum ParamForm : uint8_t { kParamFormDynamic, kParamFormStatic };
// Reads "type" and "value"; *slot gets a curve id or a float's bits; *isCurve the flag.
bool ReadParamValue(const TiXmlElement* element, ParamForm form, const DocumentSite* site,
                    uint32_t* slot, bool* isCurve);

// The compressed-object framing: L (u32 LE) then a zlib stream. Caller frees the result. Null on
// failure (missing object, stream that does not inflate to exactly L bytes, L beyond what the
// stored bytes can produce), with one console line naming the object.
uint8_t* ReadCompressedObject(FILE* packageFile, const char* name, uint32_t* size);

// Sections are found by position after the document's first top-level node: 1 generator textures
// ... 13 timeline, 14 music.
constexpr int kDocumentSections = 14;
// A short name for console lines ("meshes", "texture graph", ...).
const char* DocumentSectionName(int position);
// The top-level node at `position` (1-based, counted after the first node), or null.
const TiXmlNode* DocumentSection(const TiXmlDocument* document, int position);
