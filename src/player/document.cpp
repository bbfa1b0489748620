#include "player/document.h"

#include <GL/gl.h>
#include <SDL.h>
#include <locale.h>
#include <stb_image.h>
#include <zlib.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/numeric.h"
#include "engine/scene.h"
#include "package/dpk_reader.h"
#include "player/load_meshes.h"
#include "player/load_scene.h"
#include "player/load_textures.h"
#include "player/load_timeline.h"
#include "player/log.h"
#include "player/xml_memory.h"
#include "texgen/generators.h"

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

// Documents are read in the C locale whatever locale the program runs in: a locale with a decimal
// comma would otherwise read "1.5" as 1.
namespace {
#ifdef _WIN32
_locale_t CLocale() {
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
  if (*stated >= uint32_t(INT32_MAX) || uint64_t(*stated) > streamSize * kDeflateMaxRatio) {
    return "stated size " + std::to_string(*stated) + " cannot come from " +
           std::to_string(streamSize) + " compressed bytes";
  }
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return "cannot start inflating";
  z.next_in = const_cast<Bytef*>(object + 4);
  z.avail_in = streamSize;
  Bytef window[1 << 16];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = window;
    z.avail_out = sizeof(window);
    result = inflate(&z, Z_NO_FLUSH);
    if (z.total_out > *stated) break;
  }
  uint64_t produced = z.total_out;
  uInt trailing = z.avail_in;
  inflateEnd(&z);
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
  long value = TextToLong(text);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

float ParseRealText(const char* text) { return RoundF32(TextToDouble(text)); }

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
  uint32_t objectSize = 0;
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
  inflated[stated] = 0;
  *size = stated;
  return inflated;
}

// ---------------------------------------------------------------------------------------------
// Progress frames

ProgressFrameDraw progressFrameDraw = [](TimelineBlock*, const DocumentPools*, uint32_t, uint32_t,
                                         uint32_t, float, const GlCaps*) -> uint32_t { return 0; };
uint32_t (*progressTicks)() = [] { return uint32_t(SDL_GetTicks()); };

namespace {

struct ProgressState {
  bool active;  // only while the demo document's sections are walked
  bool targetSet;
  ProgressFrameTarget target;
  int32_t elementTotal;
  int32_t elementsDone;
  uint32_t lastProgressTicks;
};
ProgressState progress;

void RenderProgressFrame() {
  if (progressTicks() - progress.lastProgressTicks <= 50) return;
  // elementsDone counts elements loaded, elementTotal every child node, so the time stays below
  // 100 unless every node was an element loaded.
  int32_t time =
      progress.elementTotal > 0 ? progress.elementsDone * 100 / progress.elementTotal : 0;
  const ProgressFrameTarget& t = progress.target;
  progressFrameDraw(t.block, t.pools, uint32_t(time), t.width, t.height, t.aspect, t.caps);
  SDL_GL_SwapBuffers();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  progress.lastProgressTicks = progressTicks();
}

}  // namespace

void SetProgressFrameTarget(const ProgressFrameTarget* target) {
  progress.targetSet = target != nullptr;
  if (target) progress.target = *target;
}

void DocumentElementLoaded(bool demo) {
  if (!demo || !progress.active) return;
  ++progress.elementsDone;
  if (progress.targetSet) RenderProgressFrame();
}

// ---------------------------------------------------------------------------------------------
// The section walk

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
  return position >= 1 && position <= kDocumentSections ? kNames[position - 1] : "?";
}

const TiXmlNode* DocumentSection(const TiXmlDocument* document, int position) {
  const TiXmlNode* node = document->FirstChild();
  for (int i = 0; node && i < position; ++i) node = node->NextSibling();
  return node;
}

namespace {

int32_t CountElements(const TiXmlDocument* document) {
  int64_t total = 0;
  const TiXmlNode* top = document->FirstChild();
  for (top = top ? top->NextSibling() : nullptr; top; top = top->NextSibling()) {
    for (const TiXmlNode* child = top->FirstChild(); child; child = child->NextSibling()) ++total;
  }
  return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

IdPool* SectionPoolCreate(uint32_t elementSize, const DocumentSite* site) {
  IdPool* pool = IdPoolCreate(elementSize);
  if (!pool) DocumentReport(site, "no memory for the section's pool");
  return pool;
}

}  // namespace

bool LoadDocument(TiXmlDocument* document, const char* objectName, DocumentPools* pools,
                  TimelineBlock* block, FILE* packageFile, const GlCaps* caps,
                  const TextureFormatTable* formats, bool demo) {
  *pools = DocumentPools{};
  progress.active = false;
  if (demo) progress.lastProgressTicks = progressTicks();
  uint32_t length = 0;
  uint8_t* text = ReadCompressedObject(packageFile, objectName, &length);
  if (!text) return false;
  bool parsed = TiXmlDocumentLoadFromString(document, reinterpret_cast<const char*>(text),
                                            int32_t(length), TIXML_ENCODING_UNKNOWN);
  free(text);
  if (!parsed) {
    LogPrintf("%s: does not parse: %s (row %d, column %d).\n", objectName, document->ErrorDesc(),
              document->ErrorRow(), document->ErrorCol());
    return false;
  }
  if (demo) {
    progress.elementTotal = CountElements(document);
    progress.elementsDone = 0;
    progress.active = true;
  }

  // A missing section, or a node that is not an element where a section stands, is walked as an
  // empty section, so every pool exists and the generator list and the timeline block are still
  // handled as the section loaders do.
  TiXmlElement empty("");
  const TiXmlNode* node = document->FirstChild();
  node = node ? node->NextSibling() : nullptr;
  const TiXmlNode* sections[kDocumentSections - 1];
  bool reported = false;
  for (int position = 1; position < kDocumentSections; ++position) {
    DocumentSite site = {DocumentName(demo), DocumentSectionName(position), 0};
    if (!node && !reported) {
      DocumentReport(&site, "missing; the document ends before it");
      reported = true;
    } else if (node && !node->ToElement()) {
      DocumentReport(&site, "is not an element; read as empty");
    }
    sections[position - 1] = node && node->ToElement() ? node : &empty;
    node = node ? node->NextSibling() : nullptr;
  }

  // The generator list lives only until the texture graph has been evaluated.
  TexGeneratorList generators = {};
  auto site = [demo](int position) {
    return DocumentSite{DocumentName(demo), DocumentSectionName(position), 0};
  };
  DocumentSite s;
  LoadGeneratorTextures(sections[0], &generators, demo);
  s = site(2);
  pools->texNodes = SectionPoolCreate(sizeof(TexNode), &s);
  LoadTextureGraph(sections[1], pools->texNodes, &generators, formats, demo);
  s = site(3);
  pools->meshes = SectionPoolCreate(sizeof(Mesh), &s);
  LoadMeshes(sections[2], pools->meshes, packageFile, demo, caps);
  s = site(4);
  pools->curves = SectionPoolCreate(sizeof(Curve), &s);
  LoadCurves(sections[3], pools->curves, demo);
  s = site(5);
  pools->lights = SectionPoolCreate(sizeof(Light), &s);
  LoadLights(sections[4], pools->lights, demo);
  s = site(6);
  pools->dynTextures = SectionPoolCreate(sizeof(DynTex), &s);
  LoadDynTextures(sections[5], pools->dynTextures, pools->curves, demo, caps, formats);
  s = site(7);
  pools->images = SectionPoolCreate(sizeof(ImageTexture), &s);
  LoadImageTextures(sections[6], pools->images, packageFile, formats, demo);
  s = site(8);
  pools->cubemaps = SectionPoolCreate(sizeof(Cubemap), &s);
  LoadCubemaps(sections[7], pools->cubemaps, packageFile, caps, formats, demo);
  s = site(9);
  pools->textureRefs = SectionPoolCreate(sizeof(TextureRef), &s);
  LoadTextureRefs(sections[8], pools->textureRefs, demo);
  s = site(10);
  pools->materials = SectionPoolCreate(sizeof(Material), &s);
  LoadMaterials(sections[9], pools->materials, demo);
  s = site(11);
  pools->genmeshes = SectionPoolCreate(sizeof(Genmesh), &s);
  LoadGenmeshes(sections[10], pools->genmeshes, demo);
  s = site(12);
  pools->scenes = SectionPoolCreate(sizeof(Scene), &s);
  LoadScenes(sections[11], pools->scenes, demo);
  LoadTimeline(sections[12] == &empty ? nullptr : sections[12], block, demo);
  progress.active = false;
  return true;
}
