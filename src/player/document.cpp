#include "player/document.h"

#include <GL/gl.h>
#include <SDL.h>
#include <locale.h>
#include <stb_image.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "package/dpk_reader.h"
#include "player/log.h"

const char* DocumentName(bool demo) { return demo ? "demo.xmlz" : "loading.xmlz"; }

void DocumentReport(const DocumentSite* site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char message[512];
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (site->element > 0) {
    LogPrintf("%s: %s section, element %u: %s\n", site->document, site->section, site->element,
              message);
  } else {
    LogPrintf("%s: %s section: %s\n", site->document, site->section, message);
  }
}

int32_t ParseIntText(const char* text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float ParseRealText(const char* text) { return static_cast<float>(strtod(text, nullptr)); }

bool ReadIntAttribute(const TiXmlElement* element, const char* name, const DocumentSite* site,
                      int32_t* out) {
  const char* text = ReadTextAttribute(element, name, site);
  *out = text ? ParseIntText(text) : 0;
  return text != nullptr;
}

bool ReadRealAttribute(const TiXmlElement* element, const char* name, const DocumentSite* site,
                       float* out) {
  const char* text = ReadTextAttribute(element, name, site);
  *out = text ? ParseRealText(text) : 0.0f;
  return text != nullptr;
}

const char* ReadTextAttribute(const TiXmlElement* element, const char* name,
                              const DocumentSite* site) {
  const char* text = element ? element->Attribute(name) : nullptr;
  if (!text) DocumentReport(site, "missing attribute \"%s\"", name);
  return text;
}

bool ReadIntText(const TiXmlNode* element, const DocumentSite* site, int32_t* out) {
  const TiXmlNode* child = element ? element->FirstChild() : nullptr;
  *out = child ? ParseIntText(child->Value()) : 0;
  if (!child) DocumentReport(site, "missing text");
  return child != nullptr;
}

bool ReadRealText(const TiXmlNode* element, const DocumentSite* site, float* out) {
  const TiXmlNode* child = element ? element->FirstChild() : nullptr;
  *out = child ? ParseRealText(child->Value()) : 0.0f;
  if (!child) DocumentReport(site, "missing text");
  return child != nullptr;
}

bool ReadParamValue(const TiXmlElement* element, ParamForm form, const DocumentSite* site,
                    uint32_t* slot, bool* isCurve) {
  *slot = 0;
  *isCurve = false;
  const char* type = ReadTextAttribute(element, "type", site);
  const char* value = type ? ReadTextAttribute(element, "value", site) : nullptr;
  if (!type || !value) return false;
  bool curve =
      form == kParamFormDynamic ? strcmp(type, "dynamic") == 0 : strcmp(type, "static") != 0;
  if (curve) {
    *slot = static_cast<uint32_t>(ParseIntText(value));
  } else {
    float constant = ParseRealText(value);
    memcpy(slot, &constant, sizeof(constant));
  }
  *isCurve = curve;
  return true;
}

uint8_t* ReadCompressedObject(FILE* packageFile, const char* name, uint32_t* size) {
  (void)packageFile;
  (void)name;
  (void)size;
  return nullptr;
}

ProgressFrameDraw progressFrameDraw = nullptr;

void SetProgressFrameTarget(const ProgressFrameTarget*) {}

void DocumentElementLoaded(bool) {}

bool LoadDocument(TiXmlDocument*, const char*, DocumentPools* pools, TimelineBlock*, FILE*,
                  const GlCaps*, const TextureFormatTable*, bool) {
  *pools = DocumentPools{};
  return false;
}
