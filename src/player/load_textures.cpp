/*
 * Builds the textures of a document's texture sections from its XML: generator images, the texture
 * graph, animated textures, image textures, cube maps and texture references. Each public loader
 * walks the children of one section, gives each child a 1-based DocumentSite for its console
 * lines, hands it to the matching local loader and counts it with DocumentElementLoaded, whether
 * it was skipped or not. The pool-backed loaders first add and clear a record with AddRecord, read
 * into a local copy and store that copy only on success, so a failed element leaves a zeroed
 * record at its id. LoadGeneratorTextures must run before LoadTextureGraph, which evaluates the
 * graph against the generator list and then frees the list. Image and cube-map pixels are read
 * from the package file, and every upload needs a current OpenGL context.
 */
#include "player/load_textures.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/records.h"
#include "package/dpk_reader.h"
#include "player/document_read.h"
#include "player/image_decoder.h"
#include "player/progress_frames.h"
#include "texgen/generators.h"
#include "texgen/mipmap.h"
#include "texgen/texgraph.h"

namespace {

// The texture generator renders every image of sections 1 and 2 at this size.
constexpr uint32_t kGeneratorSize = 256;
// 256 × 256 pixels of 3 bytes each, 196608 bytes: the RGB buffer that each generator entry owns.
constexpr size_t kGeneratorPixelBytes = kGeneratorSize * kGeneratorSize * 3;
// The "type" value that LoadTexNode treats as an output node, which gets an OpenGL texture and
// reads no children after its first input.
constexpr uint8_t kOutputOp = 255;
// Every animated texture's lastUpdate starts at this value.
constexpr uint32_t kDemoFrameStart = 65535;

// The names of the six cube faces, which are also their attribute names, in upload order.
const char* const kFaceNames[6] = {"xp", "xn", "yp", "yn", "zp", "zn"};

// The loaders pre-increment the position, so the first child of a section is reported as element
// 1.
DocumentSite SiteAt(bool demo, const char* section, uint32_t position) {
  return DocumentSite{DocumentName(demo), section, position};
}

// A section child that is not an element holds no attributes to read.
const TiXmlElement* SectionElement(const TiXmlNode* child, const DocumentSite* site) {
  const TiXmlElement* element = child->ToElement();
  // The caller has already added this child's record or list entry, so a skipped child still takes
  // its id.
  if (!element) DocumentReport(site, "not an element; skipped");
  return element;
}

// Only elements carry a name; a text node whose text happens to be the word does not count.
bool IsNamed(const TiXmlNode* node, const char* name) {
  // The null test lets callers pass the NextSibling() of the last child, and ToElement is checked
  // before the name is compared.
  return node && node->ToElement() && strcmp(node->Value(), name) == 0;
}

// Adds one record and clears it, so an element skipped later leaves a record that names nothing
// and draws nothing. Returns null (with a line) when the pool holds no more.
void* AddRecord(IdPool* pool, size_t size, const DocumentSite* site) {
  // A null pool and a failed add both give id 0, which is never looked up, so both end in the same
  // line.
  uint32_t id = pool ? IdPoolAdd(pool) : 0;
  void* record = id ? IdPoolGet(id, pool) : nullptr;
  if (!record) {
    DocumentReport(site, "no room in the pool; skipped");
    return nullptr;
  }
  // The record is zeroed before any attribute is read, so every later early return leaves this
  // all-zero record.
  memset(record, 0, size);
  return record;
}

bool ReadName(const TiXmlElement* element, const DocumentSite* site, char (&name)[32]) {
  // ReadTextAttribute reports a missing attribute itself; this function adds a line only for a
  // name that is too long.
  const char* text = ReadTextAttribute(element, "name", site);
  if (!text) return false;
  // The buffer holds 31 characters plus the terminator. A 31-character name is copied, a
  // 32-character one is refused, and the message shows its first 31 characters.
  if (strlen(text) >= sizeof(name)) {
    DocumentReport(site, "name \"%.31s...\" is longer than 31 characters; skipped", text);
    return false;
  }
  strcpy(name, text);
  return true;
}

// "texture_format": the low 8 bits as a signed row of the format table, which has rows 0 to 8.
bool ReadFormatIndex(const TiXmlElement* element, const DocumentSite* site, int8_t* index) {
  int32_t value;
  if (!ReadIntAttribute(element, "texture_format", site, &value)) return false;
  *index = static_cast<int8_t>(value & 0xFF);
  // Only the low byte counts. 0x103 gives row 3, while 255 becomes -1 and 0x109 becomes 9, and
  // both of those are refused. The message prints the full value that was read.
  if (*index < 0 || *index >= kTextureFormatCount) {
    DocumentReport(site, "texture_format %d is not 0 to 8; skipped", static_cast<int>(value));
    return false;
  }
  return true;
}

// Decoded images come with tightly packed rows; rows whose length is not a multiple of four need
// a smaller unpack alignment or OpenGL reads past each row's end.
void SetUnpackAlignmentFor(uint32_t width, uint32_t channels) {
  // The size_t product keeps width × channels from wrapping. Width 33 with 3 channels is 99 bytes,
  // so alignment 1; width 10 with 3 is 30, so 2; width 16 with 3 is 48, so 4.
  size_t rowBytes = static_cast<size_t>(width) * channels;
  glPixelStorei(GL_UNPACK_ALIGNMENT, rowBytes % 4 == 0 ? 4 : rowBytes % 2 == 0 ? 2 : 1);
}

// stb_image grows its buffer for a PNG's image data to the length each IDAT chunk states before
// reading it, so a few bytes stating a length near 2 GB make it allocate that much. Such a chunk
// cannot be read whole, and the image would not decode anyway: it is refused before decoding.
bool PngDataChunkOverruns(const uint8_t* bytes, uint32_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Data without the PNG signature goes to the decoder unchecked.
  if (size < 8 || memcmp(bytes, kSignature, 8) != 0) return false;
  // The loop runs while at least a chunk's length and type (8 bytes) remain; a trailing stub
  // shorter than that ends the scan with false.
  for (uint32_t at = 8; size - at >= 8;) {
    uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                      uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
    const uint8_t* type = bytes + at + 4;
    // The chunk's data and its 4-byte check value must lie inside the object.
    bool fits = uint64_t(length) + 12 <= size - at;
    // Only a data chunk that does not fit is refused. Any other chunk that does not fit ends the
    // scan, because its length cannot be followed, and the decoder decides.
    if (memcmp(type, "IDAT", 4) == 0 && !fits) return true;
    if (!fits || memcmp(type, "IEND", 4) == 0) return false;
    // fits guarantees at + length + 12 <= size, so this sum cannot wrap. With size 100, at 8 and
    // length 80, 92 <= 92 holds, at becomes 100 and the loop stops.
    at += length + 12;
  }
  return false;
}

// Reads and decodes one image object. Null, with one line naming `what` and the object, when it
// is not in the package, does not decode, or has other than 3 or 4 channels; an object that does
// not decode is said only when `sayUndecodable` (a cube map leaves such a face empty silently).
uint8_t* DecodeImageObject(FILE* packageFile, const char* name, const char* what,
                           bool sayUndecodable, const DocumentSite* site, uint32_t* width,
                           uint32_t* height, uint32_t* channels) {
  uint32_t size = 0;
  // A null package file is treated like a missing object.
  uint8_t* bytes = packageFile ? DpkReadObject(packageFile, name, &size) : nullptr;
  if (!bytes) {
    DocumentReport(site, "%s \"%s\" is not in the package", what, name);
    return nullptr;
  }
  int w = 0, h = 0, n = 0;
  // The decoder takes an int length, so an object over INT_MAX bytes is refused as undecodable
  // without calling it, just like an overrunning PNG.
  uint8_t* pixels = size <= INT_MAX && !PngDataChunkOverruns(bytes, size)
                        ? ImageDecode(bytes, static_cast<int>(size), &w, &h, &n)
                        : nullptr;
  // The object bytes are freed whether or not they decoded; only the pixels go back to the caller.
  free(bytes);
  if (!pixels) {
    if (sayUndecodable) DocumentReport(site, "%s \"%s\" does not decode as an image", what, name);
    return nullptr;
  }
  // Pixels with any other count are freed here, so callers only ever get 3 or 4 channels, which
  // they map to GL_RGB or GL_RGBA.
  if (n != 3 && n != 4) {
    DocumentReport(site, "%s \"%s\" has %d channels, not 3 or 4", what, name, n);
    ImageFree(pixels);
    return nullptr;
  }
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  *channels = static_cast<uint32_t>(n);
  // The outputs are written only on success; on null they keep the caller's values.
  return pixels;
}

// Both filters use GL_LINEAR without mipmaps, for textures that upload only level 0.
void SetLinearFilters(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

// One generator texture. The entry is appended before anything is read so that the list index
// of every later element stays its position in the section; a skipped element keeps a black
// image there.
void LoadGenerator(const TiXmlNode* child, TexGeneratorList* generators, const DocumentSite* site) {
  // Once the list is full, every further element of the section is refused the same way.
  if (generators->count >= kTexGeneratorListCapacity) {
    DocumentReport(site, "the list holds %u generator textures already; skipped",
                   kTexGeneratorListCapacity);
    return;
  }
  TexGenerator* generator = static_cast<TexGenerator*>(calloc(1, sizeof(TexGenerator)));
  TexGenParams* params = static_cast<TexGenParams*>(calloc(1, sizeof(TexGenParams)));
  uint8_t* pixels = static_cast<uint8_t*>(calloc(1, kGeneratorPixelBytes));
  // After a partial allocation failure all three buffers are freed and no entry is appended. From
  // then on, each later element's list index is one less than its position.
  if (!generator || !params || !pixels) {
    DocumentReport(site, "out of memory; skipped");
    free(generator);
    free(params);
    free(pixels);
    return;
  }
  generator->params = params;
  generator->pixels = pixels;
  generators->entries[generators->count++] = generator;

  const TiXmlElement* element = SectionElement(child, site);
  if (!element) return;
  // Values are gathered in a local copy and copied to params only after all of them are read. A
  // failure therefore keeps params all zero and never runs the generator, which leaves the black
  // image.
  TexGenParams read = {};
  int32_t kind;
  if (!ReadIntAttribute(element, "type", site, &kind)) return;
  read.kind = static_cast<uint32_t>(kind);
  uint32_t i = 0;
  // Each child in order is one real value, stored at values[i]. More than kTexGenValueCount
  // children refuses the whole element.
  for (const TiXmlNode* value = element->FirstChild(); value; value = value->NextSibling(), ++i) {
    if (i == kTexGenValueCount) {
      DocumentReport(site, "more than %u values; skipped", kTexGenValueCount);
      return;
    }
    if (!ReadRealText(value, site, &read.values[i])) return;
  }
  *params = read;
  // Renders into generator->pixels at 256 × 256 from the params just stored.
  TexGenGenerate(generator, kGeneratorSize);
}

void FreeGenerators(TexGeneratorList* generators) {
  // Entries that are already null are skipped. Clearing each slot and the count leaves the list
  // empty and reusable.
  for (uint32_t i = 0; i < generators->count; ++i) {
    TexGenerator* generator = generators->entries[i];
    if (!generator) continue;
    free(generator->pixels);
    free(generator->params);
    free(generator);
    generators->entries[i] = nullptr;
  }
  generators->count = 0;
}

// Reads the children after the first of a node that is not an output node: an optional "input",
// a run of "output"s, then the parameters.
bool ReadNodeChildren(const TiXmlNode* child, const DocumentSite* site, TexNode* node) {
  // The caller reads the first child. "input" is optional and is taken only directly after it. For
  // example, <input>3</input><output>5</output><output>6</output> followed by the reals 0.5 and
  // 1.0 give input2 3, children {5, 6}, childCount 2 and params {0.5, 1.0}.
  if (IsNamed(child, "input")) {
    int32_t input;
    if (!ReadIntText(child, site, &input)) return false;
    node->input2 = static_cast<uint32_t>(input);
    child = child->NextSibling();
  }
  // The run of outputs ends at the first child not named "output", or at the end.
  for (; IsNamed(child, "output"); child = child->NextSibling()) {
    if (node->childCount == kTexNodeMaxChildren) {
      DocumentReport(site, "more than %u \"output\" children; skipped", kTexNodeMaxChildren);
      return false;
    }
    int32_t output;
    if (!ReadIntText(child, site, &output)) return false;
    node->children[node->childCount++] = static_cast<uint32_t>(output);
  }
  // Every remaining child, whatever its name, is read as a real parameter.
  for (uint32_t j = 0; child; child = child->NextSibling(), ++j) {
    if (j == kTexNodeParamCount) {
      DocumentReport(site, "more than %u parameters; skipped", kTexNodeParamCount);
      return false;
    }
    if (!ReadRealText(child, site, &node->params[j])) return false;
  }
  return true;
}

// An output node's texture exists, bound with its filters and an empty 256 x 256 level 0, before
// the evaluation gives it its image and mip chain.
void CreateOutputTexture(TexNode* node, const TextureFormatTable* formatTable) {
  // Called only after the node's formatIndex has been checked to be a row of the table.
  glGenTextures(1, &node->glTexture);
  glBindTexture(GL_TEXTURE_2D, node->glTexture);
  // A null data pointer reserves level 0 without pixels; GL_RGB and unsigned bytes only describe
  // that empty source.
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(formatTable->formats[node->formatIndex]),
               kGeneratorSize, kGeneratorSize, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The min filter uses mipmaps, so the texture is not complete for sampling until the evaluation
  // supplies its mip levels.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
}

void LoadTexNode(const TiXmlNode* child, IdPool* texNodes, const TextureFormatTable* formatTable,
                 const DocumentSite* site) {
  TexNode* node = static_cast<TexNode*>(AddRecord(texNodes, sizeof(TexNode), site));
  if (!node) return;
  // A skipped node stays an operator that computes nothing, with no inputs and no children.
  node->state = kTexNodePending;
  const TiXmlElement* element = SectionElement(child, site);
  if (!element) return;

  // The element is read into a local copy and stored only whole. For an output node, the copy is
  // stored before the texture is created, so CreateOutputTexture sees its format row.
  TexNode read = {};
  read.state = kTexNodePending;
  int32_t value;
  if (!ReadName(element, site, read.name)) return;
  if (!ReadIntAttribute(element, "type", site, &value)) return;
  // Only the low byte of "type" counts, so 255 and 511 both mark an output node.
  read.op = static_cast<uint8_t>(value & 0xFF);
  if (!ReadIntAttribute(element, "texture_format", site, &value)) return;
  read.formatIndex = static_cast<int8_t>(value & 0xFF);
  // The first child holds input1 for every kind of node.
  const TiXmlNode* first = element->FirstChild();
  if (!first) {
    DocumentReport(site, "no first child (the first input); skipped");
    return;
  }
  if (!ReadIntText(first, site, &value)) return;
  read.input1 = static_cast<uint32_t>(value);

  // Output nodes stop after the first input and need a valid row, because CreateOutputTexture
  // indexes the format table with it.
  if (read.op == kOutputOp) {
    if (read.formatIndex < 0 || read.formatIndex >= kTextureFormatCount) {
      DocumentReport(site, "texture_format %d is not 0 to 8; skipped", read.formatIndex);
      return;
    }
    *node = read;
    CreateOutputTexture(node, formatTable);
    return;
  }
  // Ops up to 200 also need a "layer_id", kept as generatorIndex; higher ops below the output op
  // read none.
  if (read.op <= 200) {
    if (!ReadIntAttribute(element, "layer_id", site, &value)) return;
    read.generatorIndex = static_cast<uint32_t>(value);
  }
  // The remaining children start right after the first input.
  if (!ReadNodeChildren(first->NextSibling(), site, &read)) return;
  *node = read;
}

// The first frame of an animated texture is rendered from its parameters at time 0; evaluation
// stops at the first parameter without a curve, and the rest stay 0.
void FirstFrameParams(const DynTex* tex, IdPool* curves, float* params) {
  // Every slot is zeroed first, so a kind with fewer parameters, or an early stop, leaves zeros.
  for (int i = 0; i < kDynTexParams; ++i) params[i] = 0.0f;
  // kDynTexInfo is indexed by kind, which ReadDynTex has checked to be below kDynTexKinds.
  uint32_t count = kDynTexInfo[tex->kind].paramCount;
  // Curve id 0 ends the loop. With paramCurves {4, 7, 0, 9}, curves 4 and 7 are evaluated at time
  // 0 into params 0 and 1, and params 2 and 3 stay 0. An id with no curve in the pool gives 0 and
  // the loop goes on.
  for (uint32_t i = 0; i < count && tex->paramCurves[i] != 0; ++i) {
    Curve* curve = IdPoolGetAs<Curve>(tex->paramCurves[i], curves);
    params[i] = curve ? CurveEvaluate(curve, 0) : 0.0f;
  }
}

// Reads the element into `tex`; false (after one line) when it breaks the document rules.
bool ReadDynTex(const TiXmlElement* element, bool demo, const DocumentSite* site, DynTex* tex) {
  if (!ReadName(element, site, tex->name)) return false;
  int32_t kind;
  if (!ReadIntAttribute(element, "type", site, &kind)) return false;
  tex->kind = static_cast<uint32_t>(kind);
  // kind is unsigned, so a negative "type" wraps to a large value and also fails this test.
  if (tex->kind >= kDynTexKinds) {
    DocumentReport(site, "type %d is not an animated-texture kind 0 to 4; skipped", kind);
    return false;
  }
  // The demo document reads no "texture_format"; formatIndex stays 0, and LoadDynTex picks the
  // internal format from bpp instead.
  if (!demo && !ReadFormatIndex(element, site, &tex->formatIndex)) return false;
  tex->lastUpdate = kDemoFrameStart;
  const char* resolution = ReadTextAttribute(element, "resolution", site);
  if (!resolution) return false;
  // Any text other than the three listed sizes, including an empty one, gives 512; width and
  // height are always equal.
  uint32_t size = strcmp(resolution, "64x64") == 0     ? 64
                  : strcmp(resolution, "128x128") == 0 ? 128
                  : strcmp(resolution, "256x256") == 0 ? 256
                                                       : 512;
  tex->width = size;
  tex->height = size;
  const char* bpp = ReadTextAttribute(element, "bpp", site);
  if (!bpp) return false;
  // Only "8" gives 8 bits; any other text gives 24.
  tex->bitsPerPixel = strcmp(bpp, "8") == 0 ? 8 : 24;
  int i = 0;
  // The "p" children come first, each holding the curve id for parameter i. The run ends at the
  // first child not named "p", and later children are ignored.
  for (const TiXmlNode* p = element->FirstChild(); IsNamed(p, "p"); p = p->NextSibling(), ++i) {
    if (i == kDynTexParams) {
      DocumentReport(site, "more than %d \"p\" children; skipped", kDynTexParams);
      return false;
    }
    int32_t id;
    if (!ReadIntText(p, site, &id)) return false;
    tex->paramCurves[i] = static_cast<uint32_t>(id);
  }
  return true;
}

// The demo document's first frame goes straight into the texture's pixel-unpack buffer, which
// stays with it for the later frames. False when the buffer cannot be mapped: the caller then
// uploads through client memory, and later frames try the buffer again.
bool UploadFirstFrameThroughBuffer(DynTex* tex, const float* params, GLint internalFormat,
                                   GLenum format, size_t frameSize, const DocumentSite* site) {
  // The buffer is created and kept in tex->pbo even when mapping fails.
  glGenBuffersARB(1, &tex->pbo);
  glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, tex->pbo);
  // Null data sizes the buffer to one frame without filling it.
  glBufferDataARB(GL_PIXEL_UNPACK_BUFFER_ARB, static_cast<GLsizeiptrARB>(frameSize), nullptr,
                  GL_STREAM_DRAW_ARB);
  void* memory = glMapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, GL_WRITE_ONLY_ARB);
  if (!memory) {
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    DocumentReport(site,
                   "the pixel-unpack buffer cannot be mapped; the first frame is uploaded "
                   "from client memory");
    return false;
  }
  DynTexRender(tex->kind, tex->width, tex->height, tex->bitsPerPixel, params, tex->state,
               static_cast<uint8_t*>(memory));
  // The buffer must be unmapped before OpenGL reads from it.
  glUnmapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB);
  glBindTexture(GL_TEXTURE_2D, tex->glTexture);
  // While a pixel-unpack buffer is bound, the null data pointer means offset 0 in that buffer, so
  // the frame is read from it.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(tex->width),
               static_cast<GLsizei>(tex->height), 0, format, GL_UNSIGNED_BYTE, nullptr);
  SetLinearFilters(GL_TEXTURE_2D);
  // Unbinding lets later uploads read client memory again.
  glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
  return true;
}

void UploadFirstFrame(DynTex* tex, const float* params, GLint internalFormat, GLenum format,
                      size_t frameSize, const DocumentSite* site) {
  uint8_t* frame = static_cast<uint8_t*>(malloc(frameSize));
  if (!frame) {
    // The record still gets its texture name, just without an image.
    DocumentReport(site, "out of memory for the first frame; the texture has no image");
    return;
  }
  DynTexRender(tex->kind, tex->width, tex->height, tex->bitsPerPixel, params, tex->state, frame);
  glBindTexture(GL_TEXTURE_2D, tex->glTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, static_cast<GLsizei>(tex->width),
               static_cast<GLsizei>(tex->height), 0, format, GL_UNSIGNED_BYTE, frame);
  SetLinearFilters(GL_TEXTURE_2D);
  free(frame);
}

void LoadDynTex(const TiXmlNode* child, IdPool* dynTextures, IdPool* curves, bool demo,
                const GlCaps* caps, const TextureFormatTable* formatTable,
                const DocumentSite* site) {
  DynTex* record = static_cast<DynTex*>(AddRecord(dynTextures, sizeof(DynTex), site));
  if (!record) return;
  const TiXmlElement* element = SectionElement(child, site);
  if (!element) return;
  DynTex tex = {};
  if (!ReadDynTex(element, demo, site, &tex)) return;

  // One pointer slot, filled by DynTexStateCreate and passed to every render of this texture.
  tex.state = static_cast<void**>(calloc(1, sizeof(void*)));
  if (!tex.state) {
    DocumentReport(site, "out of memory; skipped");
    // Nothing has been stored yet, so the record stays all zero.
    return;
  }
  DynTexStateCreate(tex.kind, tex.width, tex.height, tex.bitsPerPixel, tex.state);
  float params[kDynTexParams];
  FirstFrameParams(&tex, curves, params);

  glGenTextures(1, &tex.glTexture);
  // 256 × 256 at 24 bits is 196608 bytes; at 8 bits it is 65536.
  size_t frameSize = static_cast<size_t>(tex.width) * tex.height * tex.bitsPerPixel / 8;
  GLenum format = tex.bitsPerPixel == 24 ? GL_RGB : GL_LUMINANCE;
  // For the demo document the internal format is the component count, 3 for RGB or 1 for
  // luminance; otherwise it is the table row read from the element.
  GLint internalFormat = demo ? (tex.bitsPerPixel == 24 ? 3 : 1)
                              : static_cast<GLint>(formatTable->formats[tex.formatIndex]);
  // The buffer path is tried only for the demo document when caps->pbo is 1. Otherwise, or when
  // mapping fails, the client-memory upload runs.
  bool throughBuffer =
      demo && caps->pbo == 1 &&
      UploadFirstFrameThroughBuffer(&tex, params, internalFormat, format, frameSize, site);
  if (!throughBuffer) UploadFirstFrame(&tex, params, internalFormat, format, frameSize, site);
  *record = tex;
}

void LoadImageTexture(const TiXmlNode* child, IdPool* images, FILE* packageFile,
                      const TextureFormatTable* formatTable, const DocumentSite* site) {
  ImageTexture* record = static_cast<ImageTexture*>(AddRecord(images, sizeof(ImageTexture), site));
  if (!record) return;
  const TiXmlElement* element = SectionElement(child, site);
  if (!element) return;
  ImageTexture image = {};
  const char* filename = ReadTextAttribute(element, "filename", site);
  // A missing filename is reported by ReadTextAttribute, and the format is read only when the
  // filename is present.
  if (!filename || !ReadFormatIndex(element, site, &image.formatIndex)) return;
  uint8_t* pixels = DecodeImageObject(packageFile, filename, "image", true, site, &image.width,
                                      &image.height, &image.channels);
  if (!pixels) return;

  glGenTextures(1, &image.glTexture);
  glBindTexture(GL_TEXTURE_2D, image.glTexture);
  uint32_t f = formatTable->formats[image.formatIndex];
  GLsizei width = static_cast<GLsizei>(image.width);
  GLsizei height = static_cast<GLsizei>(image.height);
  SetUnpackAlignmentFor(image.width, image.channels);
  // For the GL_DSDT_MAG_NV row, the image is uploaded as DS/DT/magnitude data (4 channels use the
  // vibrance form), and only level 0 is uploaded, with linear filters.
  if (f == GL_DSDT_MAG_NV) {
    GLenum format = image.channels == 3 ? GL_DSDT_MAG_NV : GL_DSDT_MAG_VIB_NV;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DSDT_MAG_NV, width, height, 0, format, GL_UNSIGNED_BYTE,
                 pixels);
    SetLinearFilters(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  } else {
    GLenum format = image.channels == 3 ? GL_RGB : GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f), width, height, 0, format,
                 GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // After level 0, TexUploadMipChain supplies the further levels that the mipmap min filter
    // samples.
    TexUploadMipChain(image.width, image.height, pixels, image.channels, f);
  }
  // The decoded pixels are freed after upload; the record keeps the texture name, size, channels
  // and format.
  ImageFree(pixels);
  *record = image;
}

// Faces that differ from "zn", whose size and channels every face is uploaded with, would be read
// past their end.
bool FacesMatch(const Cubemap* cube, const DocumentSite* site, const uint32_t (*sizes)[3]) {
  // Faces 0 to 4 are compared with zn (face 5), whose values the cube holds.
  for (int face = 0; face < 5; ++face) {
    if (sizes[face][0] != cube->width || sizes[face][1] != cube->height ||
        sizes[face][2] != cube->channels) {
      DocumentReport(site,
                     "face \"%s\" is %ux%u with %u channels but \"zn\" is %ux%u with %u; the cube "
                     "map gets no image",
                     kFaceNames[face], sizes[face][0], sizes[face][1], sizes[face][2], cube->width,
                     cube->height, cube->channels);
      return false;
    }
  }
  return true;
}

void UploadCubemap(const Cubemap* cube, const GlCaps* caps, const TextureFormatTable* formatTable) {
  GLint internalFormat = static_cast<GLint>(formatTable->formats[cube->formatIndex]);
  GLenum format = cube->channels == 3 ? GL_RGB : GL_RGBA;
  GLsizei width = static_cast<GLsizei>(cube->width);
  GLsizei height = static_cast<GLsizei>(cube->height);
  SetUnpackAlignmentFor(cube->width, cube->channels);
  // With cube-map support, the six faces go to +X, -X, +Y, -Y, +Z, -Z in kFaceNames order, because
  // those targets are consecutive enum values.
  if (caps->cubemap == 1) {
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, cube->glTexture);
    for (int face = 0; face < 6; ++face)
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + face, 0, internalFormat, width, height, 0,
                   format, GL_UNSIGNED_BYTE, cube->faces[face]);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    SetLinearFilters(GL_TEXTURE_CUBE_MAP_ARB);
  } else {
    // Without it, only the "zn" face, faces[5], is uploaded as a 2D texture under the same name.
    glBindTexture(GL_TEXTURE_2D, cube->glTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE,
                 cube->faces[5]);
    SetLinearFilters(GL_TEXTURE_2D);
  }
  // Restores OpenGL's default unpack alignment of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void LoadCubemap(const TiXmlNode* child, IdPool* cubemaps, FILE* packageFile, const GlCaps* caps,
                 const TextureFormatTable* formatTable, const DocumentSite* site) {
  Cubemap* record = static_cast<Cubemap*>(AddRecord(cubemaps, sizeof(Cubemap), site));
  if (!record) return;
  const TiXmlElement* element = SectionElement(child, site);
  if (!element) return;
  Cubemap cube = {};
  const char* names[6];
  for (int face = 0; face < 6; ++face) {
    // All six attributes must be present. An empty value is accepted and leaves that face empty.
    names[face] = ReadTextAttribute(element, kFaceNames[face], site);
    if (!names[face]) return;
  }
  if (!ReadFormatIndex(element, site, &cube.formatIndex)) return;

  // The texture name is created before decoding, so the record holds it even when no image is
  // uploaded.
  glGenTextures(1, &cube.glTexture);
  uint32_t sizes[6][3] = {};
  bool complete = true;
  for (int face = 0; face < 6; ++face) {
    // An empty name is neither decoded nor reported, but it makes the cube incomplete.
    if (names[face][0] == '\0') {
      complete = false;
      continue;
    }
    char what[16];
    snprintf(what, sizeof(what), "face \"%s\"", kFaceNames[face]);
    // A missing object is still reported; an undecodable one is not.
    cube.faces[face] = DecodeImageObject(packageFile, names[face], what, false, site,
                                         &sizes[face][0], &sizes[face][1], &sizes[face][2]);
    if (!cube.faces[face]) {
      complete = false;
      continue;
    }
    // Each decoded face overwrites these values, so when all six decode, the cube holds zn's
    // width, height and channels.
    cube.width = sizes[face][0];
    cube.height = sizes[face][1];
    cube.channels = sizes[face][2];
  }
  // The upload needs all six faces. The size check applies only with cube-map support, because
  // without it only zn is read, at its own size.
  if (complete && (caps->cubemap != 1 || FacesMatch(&cube, site, sizes)))
    UploadCubemap(&cube, caps, formatTable);
  // Pixels are freed and pointers cleared in every case, so the stored record holds no face data.
  for (uint8_t*& face : cube.faces) {
    ImageFree(face);
    face = nullptr;
  }
  *record = cube;
}

void LoadTextureRef(const TiXmlNode* child, IdPool* textureRefs, const DocumentSite* site) {
  TextureRef* record = static_cast<TextureRef*>(AddRecord(textureRefs, sizeof(TextureRef), site));
  if (!record) return;
  const TiXmlElement* element = SectionElement(child, site);
  if (!element) return;
  // Both attributes are read before either is written, so a failure leaves type and id at 0.
  int32_t type, id;
  if (!ReadIntAttribute(element, "type", site, &type)) return;
  if (!ReadIntAttribute(element, "id", site, &id)) return;
  // Only the low byte of "type" is kept.
  record->type = static_cast<uint8_t>(type & 0xFF);
  record->id = static_cast<uint32_t>(id);
}

}  // namespace

void LoadGeneratorTextures(const TiXmlNode* section, TexGeneratorList* generators, bool demo) {
  uint32_t position = 0;
  for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
    DocumentSite site = SiteAt(demo, "generator textures", ++position);
    LoadGenerator(child, generators, &site);
    DocumentElementLoaded(demo);
  }
}

void LoadTextureGraph(const TiXmlNode* section, IdPool* texNodes, TexGeneratorList* generators,
                      const TextureFormatTable* formatTable, bool demo) {
  uint32_t position = 0;
  for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
    DocumentSite site = SiteAt(demo, "texture graph", ++position);
    LoadTexNode(child, texNodes, formatTable, &site);
    DocumentElementLoaded(demo);
  }
  // Evaluation runs only after every node is loaded, so inputs and outputs can name nodes at any
  // position. Without a pool it is skipped.
  if (texNodes) TexGraphEvaluate(texNodes, generators, kGeneratorSize, formatTable);
  // The generators are freed even when evaluation was skipped, and the list is left empty.
  FreeGenerators(generators);
}

void LoadDynTextures(const TiXmlNode* section, IdPool* dynTextures, IdPool* curves, bool demo,
                     const GlCaps* caps, const TextureFormatTable* formatTable) {
  uint32_t position = 0;
  for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
    DocumentSite site = SiteAt(demo, "animated textures", ++position);
    LoadDynTex(child, dynTextures, curves, demo, caps, formatTable, &site);
    DocumentElementLoaded(demo);
  }
}

void LoadImageTextures(const TiXmlNode* section, IdPool* images, FILE* packageFile,
                       const TextureFormatTable* formatTable, bool demo) {
  uint32_t position = 0;
  for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
    DocumentSite site = SiteAt(demo, "image textures", ++position);
    LoadImageTexture(child, images, packageFile, formatTable, &site);
    DocumentElementLoaded(demo);
  }
}

void LoadCubemaps(const TiXmlNode* section, IdPool* cubemaps, FILE* packageFile, const GlCaps* caps,
                  const TextureFormatTable* formatTable, bool demo) {
  uint32_t position = 0;
  for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
    DocumentSite site = SiteAt(demo, "cube maps", ++position);
    LoadCubemap(child, cubemaps, packageFile, caps, formatTable, &site);
    DocumentElementLoaded(demo);
  }
}

void LoadTextureRefs(const TiXmlNode* section, IdPool* textureRefs, bool demo) {
  uint32_t position = 0;
  for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
    DocumentSite site = SiteAt(demo, "texture references", ++position);
    LoadTextureRef(child, textureRefs, &site);
    DocumentElementLoaded(demo);
  }
}
