/*
 * Turns package objects into parsed numbers and text for the section loaders. ReadCompressedObject
 * fetches an object through the package reader and has zlib check its length prefix, check value
 * and end before anything is allocated. It then inflates the object with stb into a NUL-terminated
 * buffer that the caller frees. The number parsers share one C locale, created on first use, so
 * the same text gives the same value under any program locale. The attribute and text readers pass
 * every missing value to DocumentReport, which prefixes the document, section and element taken
 * from a DocumentSite. Sections are reached by counting siblings from the document's first
 * top-level node.
 */
#include "player/document_read.h"

#include <locale.h>
#include <stb_image.h>
#include <zlib.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/numeric.h"
#include "package/dpk_reader.h"
#include "player/log.h"

const char* DocumentName(bool demo) { return demo ? "demo.xmlz" : "loading.xmlz"; }

void DocumentReport(const DocumentSite* site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char message[512];
  // vsnprintf cuts a longer message at 511 characters plus its terminator, so one report is always
  // a single bounded line.
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  // An element of 0 means the site is the section itself, so the element clause is left out.
  if (site->element > 0) {
    LogPrintf("%s: %s section, element %u: %s\n", site->document, site->section, site->element,
              message);
  } else {
    LogPrintf("%s: %s section: %s\n", site->document, site->section, message);
  }
}

// Documents are read in the C locale whatever locale the program runs in: a locale with a decimal
// comma would otherwise read "1.5" as 1.
namespace {
#ifdef _WIN32
_locale_t CLocale() {
  // Created once, on the first call, and kept for the run; both TextToLong and TextToDouble share
  // it.
  static _locale_t locale = _create_locale(LC_ALL, "C");
  return locale;
}
long TextToLong(const char* text) { return _strtol_l(text, nullptr, 10, CLocale()); }
double TextToDouble(const char* text) { return _strtod_l(text, nullptr, CLocale()); }
#else
locale_t CLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return locale;
}
long TextToLong(const char* text) { return strtol_l(text, nullptr, 10, CLocale()); }
double TextToDouble(const char* text) { return strtod_l(text, nullptr, CLocale()); }
#endif

// Deflate turns at most 2 bits into a 258-byte match, so no stream expands by more than 1032:1;
// a stated size beyond that is a lie and gets no allocation.
constexpr uint64_t kDeflateMaxRatio = 1032;

// Checks the framing of a compressed object before anything is allocated for it: the zlib stream
// must inflate to exactly the stated size, end with its Adler-32 check value, and be followed by
// nothing. stb's inflater checks none of these (it neither reads the check value nor says where
// the stream ended), so zlib walks the stream once into a small window first. Returns an empty
// text when the object is sound, else what is wrong with it.
std::string CompressedObjectCheck(const uint8_t* object, uint32_t objectSize, uint32_t* stated) {
  if (objectSize < 4)
    return "too short for a compressed object (" + std::to_string(objectSize) + " bytes)";
  *stated = uint32_t(object[0]) | uint32_t(object[1]) << 8 | uint32_t(object[2]) << 16 |
            uint32_t(object[3]) << 24;
  uint32_t streamSize = objectSize - 4;
  // The first test keeps the size, even with the terminator byte added later, within the positive
  // int that stb takes as its buffer length. The second applies the 1032:1 bound: 10 stream bytes
  // allow at most 10320 stated bytes.
  if (*stated >= uint32_t(INT32_MAX) || uint64_t(*stated) > streamSize * kDeflateMaxRatio) {
    return "stated size " + std::to_string(*stated) + " cannot come from " +
           std::to_string(streamSize) + " compressed bytes";
  }
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return "cannot start inflating";
  z.next_in = const_cast<Bytef*>(object + 4);
  z.avail_in = streamSize;
  // The window is overwritten on every pass because only total_out is kept, so the check needs 64
  // KiB of stack however large the object is.
  Bytef window[1 << 16];
  int result = Z_OK;
  // The loop ends on the stream's end or on an error, such as Z_BUF_ERROR when input runs out. It
  // also stops as soon as output passes the stated size, so an object that inflates far beyond
  // that size is never walked to its end.
  while (result == Z_OK) {
    z.next_out = window;
    z.avail_out = sizeof(window);
    result = inflate(&z, Z_NO_FLUSH);
    if (z.total_out > *stated) break;
  }
  uint64_t produced = z.total_out;
  uInt trailing = z.avail_in;
  inflateEnd(&z);
  // Faults are tested in this order: too much output is reported before trailing bytes, and a
  // stream that never reached its end falls through to the last message.
  if (result == Z_STREAM_END && produced == *stated && trailing == 0) return "";
  if (produced > *stated)
    return "inflates to more than its stated " + std::to_string(*stated) + " bytes";
  if (result == Z_STREAM_END && trailing > 0) {
    return "the compressed stream is followed by " + std::to_string(trailing) + " more bytes";
  }
  if (result == Z_STREAM_END) {
    return "inflates to " + std::to_string(produced) + " bytes, not its stated " +
           std::to_string(*stated);
  }
  return "the compressed stream is damaged or cut short";
}

}  // namespace

int32_t ParseIntText(const char* text) {
  // strtol skips leading spaces and stops at the first non-digit, and text with no digits gives 0:
  // "12px" gives 12 and "px" gives 0.
  long value = TextToLong(text);
  // Where long is 64 bits, "3000000000" comes back as INT32_MAX instead of a wrapped value.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float ParseRealText(const char* text) { return RoundF32(TextToDouble(text)); }

bool ReadIntAttribute(const TiXmlElement* element, const char* name, const DocumentSite* site,
                      int32_t* out) {
  // The missing-attribute report comes from ReadTextAttribute, so each reader writes at most one
  // line.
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
  // Whatever the first child node holds is parsed; an element with no children, such as <x/>, is
  // reported as missing text.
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
  // value is looked up only when type exists, so an element lacking both gets one report line, not
  // two.
  const char* value = type ? ReadTextAttribute(element, "value", site) : nullptr;
  if (!type || !value) return false;
  // The dynamic form counts only "dynamic" as a curve, and the static form counts anything but
  // "static". An unknown type such as "ramp" is therefore a constant in the first and a curve id
  // in the second.
  bool curve =
      form == kParamFormDynamic ? strcmp(type, "dynamic") == 0 : strcmp(type, "static") != 0;
  if (curve) {
    *slot = static_cast<uint32_t>(ParseIntText(value));
  } else {
    float constant = ParseRealText(value);
    // The slot holds the float's bit pattern, not a converted integer.
    memcpy(slot, &constant, sizeof(constant));
  }
  *isCurve = curve;
  return true;
}

uint8_t* ReadCompressedObject(FILE* packageFile, const char* name, uint32_t* size) {
  uint32_t objectSize = 0;
  // No line is written here for a missing object; the package reader reports that itself.
  uint8_t* object = DpkReadObject(packageFile, name, &objectSize);
  if (!object) return nullptr;
  uint32_t stated = 0;
  std::string fault = CompressedObjectCheck(object, objectSize, &stated);
  uint8_t* inflated = nullptr;
  if (fault.empty()) {
    // One byte more than stated, so nothing is ever allocated for a size of zero alone.
    inflated = static_cast<uint8_t*>(malloc(size_t(stated) + 1));
    if (!inflated) fault = "cannot allocate " + std::to_string(stated) + " bytes";
  }
  if (fault.empty()) {
    int produced =
        stbi_zlib_decode_buffer(reinterpret_cast<char*>(inflated), int(stated),
                                reinterpret_cast<const char*>(object) + 4, int(objectSize - 4));
    if (produced != int(stated)) fault = "the stream does not inflate to its stated size";
  }
  free(object);
  if (!fault.empty()) {
    LogPrintf("%s: %s.\n", name, fault.c_str());
    free(inflated);
    return nullptr;
  }
  // The extra allocated byte terminates the text, so the buffer reads as a C string; *size does
  // not count it.
  inflated[stated] = 0;
  *size = stated;
  return inflated;
}

const char* DocumentSectionName(int position) {
  static const char* const kNames[kDocumentSections] = {"generator textures",
                                                        "texture graph",
                                                        "meshes",
                                                        "curves",
                                                        "lights",
                                                        "animated textures",
                                                        "image textures",
                                                        "cube maps",
                                                        "texture references",
                                                        "materials",
                                                        "generated meshes",
                                                        "scenes",
                                                        "timeline",
                                                        "music"};
  // Position 14 is "music"; 0, negatives and anything above 14 give "?".
  return position >= 1 && position <= kDocumentSections ? kNames[position - 1] : "?";
}

const TiXmlNode* DocumentSection(const TiXmlDocument* document, int position) {
  const TiXmlNode* node = document->FirstChild();
  // Positions count NextSibling steps from the first child, so 1 is the second top-level node and
  // 0 the first; a document with too few nodes gives null.
  for (int i = 0; node && i < position; ++i) node = node->NextSibling();
  return node;
}
