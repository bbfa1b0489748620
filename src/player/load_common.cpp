/*
 * Each helper checks one thing about a node, reports a failure through DocumentReport with the
 * caller's site, and leaves recovery to the caller. The number readers first require character
 * data, then hand over to ReadIntText and ReadRealText.
 */
#include "player/load_common.h"

#include <tinyxml.h>

#include <cstring>

#include "engine/id_pool.h"
#include "player/document_read.h"

void* SectionRecordAdd(IdPool* pool, const DocumentSite* site) {
  // An id of 0 means no room, whether the pool is null or full; a nonzero id is turned into its
  // record by IdPoolGet.
  const uint32_t id = pool ? IdPoolAdd(pool) : 0;
  if (id == 0) {
    DocumentReport(site, "no room for the element: a section holds at most %u", kIdPoolCapacity);
    return nullptr;
  }
  return IdPoolGet(id, pool);
}

const TiXmlElement* ElementOrReport(const TiXmlNode* node, const DocumentSite* site,
                                    const char* what) {
  const TiXmlElement* element = node ? node->ToElement() : nullptr;
  if (!element) DocumentReport(site, "%s is not an element", what);
  return element;
}

// An element as the first child would hand its own name to the number reader.
static bool TextFirst(const TiXmlNode* element, const DocumentSite* site) {
  const TiXmlNode* first = element->FirstChild();
  // An empty element has no first child and still goes on to the number reader.
  if (first && !first->ToText()) {
    DocumentReport(site, "<%s> holds an element where a number is expected", element->Value());
    return false;
  }
  return true;
}

bool ReadIntNumberText(const TiXmlNode* element, const DocumentSite* site, int32_t* out) {
  if (!TextFirst(element, site)) {
    *out = 0;
    return false;
  }
  return ReadIntText(element, site, out);
}

bool ReadRealNumberText(const TiXmlNode* element, const DocumentSite* site, float* out) {
  if (!TextFirst(element, site)) {
    *out = 0.0f;
    return false;
  }
  return ReadRealText(element, site, out);
}

bool ElementNamed(const TiXmlNode* node, const char* name) {
  // Text and comment nodes never match, since the type is checked first; the name comparison is
  // case-sensitive.
  return node->Type() == TiXmlNode::TINYXML_ELEMENT && strcmp(node->Value(), name) == 0;
}
