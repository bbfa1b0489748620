// The texture section loaders: every form of their elements, the records they fill field by
// field, the textures they upload read back from OpenGL, and the elements that break the document
// rules (one console line each, the element skipped with its id still taken).
#include "player/load_textures.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/records.h"
#include "support/gl_fixture.h"
#include "support/package_bytes.h"
#include "texgen/generators.h"

namespace {

using ::testing::HasSubstr;

// Every glTexImage2D of this program is recorded before it is made: this driver has no DSDT
// formats, so only the record shows how such an image is uploaded.
struct TexImageCall {
  GLenum target;
  GLint level;
  GLint internalFormat;
  GLsizei width, height;
  GLint border;
  GLenum format, type;
  // Only the address is kept, and the pixels are not copied, so the tests compare it with null and
  // never read through it once the upload has returned.
  const void* pixels;
};
// Shared by every test in this binary and never trimmed by the interposer; the bump-map test
// clears it right before the one load whose calls it counts.
std::vector<TexImageCall> texImageCalls;

}  // namespace

// Defined with C linkage in the test executable, so calls by this name bind here before the GL
// library's own. Each call is appended to texImageCalls and then handed on unchanged, with the
// same arguments, to the next definition.
extern "C" void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                             GLsizei height, GLint border, GLenum format, GLenum type,
                             const void* pixels) {
  using Upload =
      void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  // The lookup of the next definition runs once, on the first upload, and is reused by every later
  // call.
  static auto real = reinterpret_cast<Upload>(dlsym(RTLD_NEXT, "glTexImage2D"));
  // Recorded before forwarding, so a call the driver rejects still appears in the list with its
  // arguments.
  texImageCalls.push_back(
      {target, level, internalFormat, width, height, border, format, type, pixels});
  // Forwarding is needed: the tests read the uploaded texels back from OpenGL, which only the real
  // call provides.
  real(target, level, internalFormat, width, height, border, format, type, pixels);
}

namespace {

// Indexed by texture_format 0 through 8, so 9 is the first out-of-range value the malformed rows
// use. Index 0 gives GL_RGB, 1 GL_RGBA and 2 GL_LUMINANCE, which the internal-format checks read
// back; the bump-map test replaces entry 8 on a copy.
const TextureFormatTable kFormats = {{GL_RGB, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB,
                                      GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB}};

// The picture of every file in tests/data/images (see tools/make_texture_images.py): 5 x 3, row 0
// at the top.
constexpr int kImageWidth = 5;
constexpr int kImageHeight = 3;
// Worked corner, x = 4, y = 2: r = 210, g = 180, b = 200 - 40 - 40 = 120, a = 255 - 160 - 30 = 65.
// Over 5 x 3 no channel leaves 0..255, so the casts never wrap.
void PixelAt(int x, int y, uint8_t rgba[4]) {
  rgba[0] = static_cast<uint8_t>(x * 50 + 10);
  rgba[1] = static_cast<uint8_t>(y * 80 + 20);
  rgba[2] = static_cast<uint8_t>(200 - x * 10 - y * 20);
  rgba[3] = static_cast<uint8_t>(255 - x * 40 - y * 15);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the image bytes exactly as stored, with no newline translation.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  // Streaming the whole buffer reads the file in one step, whatever its size.
  bytes << in.rdbuf();
  return bytes.str();
}

// A binary PPM of one colour: the cube-map faces.
std::string SolidPpm(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::string pixels;
  // Three bytes per pixel and no row padding: a 2 x 2 face is 12 bytes after the header "P6\n2
  // 2\n255\n".
  for (int i = 0; i < width * height; ++i) pixels += {char(r), char(g), char(b)};
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels;
}

// Ordered like kFaces, so row 5, magenta (255, 0, 255), is the zn face that the test without
// cube-map support expects to see.
const uint8_t kFaceColours[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                    {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
const char* const kFaces[6] = {"xp", "xn", "yp", "yn", "zp", "zn"};

struct PoolDeleter {
  // Pools are released through IdPoolDestroy, the counterpart of IdPoolCreate.
  void operator()(IdPool* pool) const { IdPoolDestroy(pool); }
};
using PoolPtr = std::unique_ptr<IdPool, PoolDeleter>;
template <typename T>
PoolPtr MakePool() {
  // Each pool's record size is that of T, so the record type must match the loader the pool is
  // handed to.
  return PoolPtr(IdPoolCreate(sizeof(T)));
}
template <typename T>
T* At(const PoolPtr& pool, uint32_t id) {
  // Ids are 1-based here: the first element a loader reads is id 1, and so on in document order.
  return IdPoolGetAs<T>(id, pool.get());
}

// A section element parsed from text; the loaders get its node.
class Section {
 public:
  // document_ owns every parsed node, so a Section must outlive each use of node(). Text that does
  // not parse is not checked here.
  explicit Section(const std::string& xml) { document_.Parse(xml.c_str()); }
  // The first child of the document is the section element, here always <s>, whose children the
  // loaders walk.
  const TiXmlNode* node() const { return document_.FirstChild(); }

 private:
  TiXmlDocument document_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  // getline splits on '\n' and drops it. A final newline adds no empty line, and empty output
  // gives zero lines, which is how "no message" is counted.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Repeat(const std::string& text, int count) {
  std::string out;
  // Repeat of a count of 0 or less yields an empty string.
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

GLint TexParameter(GLenum target, GLenum name) {
  GLint value = 0;
  // Reads from whatever texture is currently bound to target. value stays 0 if the query sets an
  // error and writes nothing.
  glGetTexParameteriv(target, name, &value);
  return value;
}

GLint LevelParameter(GLenum target, GLint level, GLenum name) {
  GLint value = 0;
  // level selects one mipmap: for the 256 x 256 output, level 8 is the 1 x 1 end of the chain.
  glGetTexLevelParameteriv(target, level, name, &value);
  return value;
}

std::vector<uint8_t> ReadFace(GLenum target, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // With a pack alignment of 1, each row of width x 4 bytes is packed tight, so the buffer sized
  // above holds the face exactly.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Reads level 0 of one cube face, given by target, from the cube map currently bound.
  glGetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// A curve that holds `value` from time 0 on.
void AddConstantCurve(IdPool* curves, float value) {
  // IdPoolAdd returns the new id and IdPoolGet its record, so successive calls fill ids 1, 2, and
  // so on.
  Curve* curve = static_cast<Curve*>(IdPoolGet(IdPoolAdd(curves), curves));
  // Zeroing first leaves every segment and cache field past the ones set below at zero.
  memset(curve, 0, sizeof(Curve));
  curve->segmentCount = 1;
  curve->segmentTypes[0] = 0;
  curve->segmentLengths[0] = 100;
  // One type-0 segment of length 100 whose first parameter is value; the tests read such a curve
  // as holding value from time 0 on.
  curve->segmentParams[0][0] = value;
  curve->cachedTime = 0xFFFFFFFF;
}

// The fixture's read-back helper for the checks written as free functions.
struct TextureReadback : GlTest {
  using GlTest::ReadTextureRgba;
};

class LoadTexturesTest : public GlTest {
 protected:
  static void SetUpTestSuite() {
    // The cosine table is set up once, before any test in the suite renders textures.
    ASSERT_TRUE(InitCosTable());
    // One package for the whole suite: every image file under its own file name, six solid 2 x 2
    // faces named face_xp through face_zn, and a 4 x 4 big_face. Elements name these objects in
    // their filename and face attributes.
    PackageObjects objects;
    for (const char* file :
         {"rgb8.png", "rgb16.png", "rgba8.png", "rgba16.png", "palette8.png", "palette4_alpha.png",
          "grey1.png", "grey8.png", "grey_alpha8.png", "rgb24.bmp", "rgb24.tga", "rgba32_rle.tga",
          "rgb.ppm", "grey.pgm", "progressive.jpg", "progressive_without_tables.jpg", "rgb.gif",
          "rgb.psd", "not_an_image.txt"})
      objects.emplace_back(file,
                           ReadFile(std::string(QV_SOURCE_DIR) + "/tests/data/images/" + file));
    // Each face gets its own colour, so a face uploaded to the wrong cube side would show in the
    // read-back.
    for (int face = 0; face < 6; ++face)
      objects.emplace_back(
          std::string("face_") + kFaces[face],
          SolidPpm(2, 2, kFaceColours[face][0], kFaceColours[face][1], kFaceColours[face][2]));
    // big_face is larger than the 2 x 2 zn face, which the cube-map mismatch case relies on.
    objects.emplace_back("big_face", SolidPpm(4, 4, 9, 9, 9));
    std::string bytes = BackToBack(objects);
    package = tmpfile();
    ASSERT_NE(package, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), package);
    // Flushing moves the written bytes out of the stdio buffer before any loader reads the
    // package.
    fflush(package);
  }
  static void TearDownTestSuite() {
    // The null check covers a setup that stopped before tmpfile succeeded.
    if (package) fclose(package);
    package = nullptr;
  }

  static FILE* package;
};
FILE* LoadTexturesTest::package = nullptr;

// Generator elements read r, g and b into the first three values, leave the rest zero, and render
// the 256 x 256 RGB image at load time.
TEST_F(LoadTexturesTest, GeneratorTexturesAreRenderedIntoTheListInSectionOrder) {
  Section section(
      "<s><g type='0'><r>0.5</r><g>0.25</g><b>1.0</b></g>"
      "<g type='1'><r>0.2</r><g>0.4</g><b>0.6</b><x>2</x><y>3</y></g></s>");
  // The list must start zeroed: it is filled from count 0 upwards.
  TexGeneratorList list = {};
  testing::internal::CaptureStdout();
  LoadGeneratorTextures(section.node(), &list, false);
  // An empty capture means neither element broke a rule.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ASSERT_EQ(list.count, 2u);
  const TexGenParams& color = *list.entries[0]->params;
  EXPECT_EQ(color.kind, 0u);
  const float colorValues[3] = {0.5f, 0.25f, 1.0f};
  // Every value past those given in the element must be zero, up to kTexGenValueCount.
  for (uint32_t i = 0; i < kTexGenValueCount; ++i)
    EXPECT_EQ(color.values[i], i < 3 ? colorValues[i] : 0.0f) << i;
  // "Color" paints every pixel trunc(c x 255).
  for (size_t i = 0; i < 256 * 256; ++i) {
    const uint8_t* p = list.entries[0]->pixels + 3 * i;
    // Worked values: 0.5 x 255 = 127.5 gives 127, 0.25 x 255 = 63.75 gives 63, and 1.0 gives 255.
    ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{127, 63, 255})) << i;
  }

  const TexGenParams& plasma = *list.entries[1]->params;
  EXPECT_EQ(plasma.kind, 1u);
  const float plasmaValues[5] = {0.2f, 0.4f, 0.6f, 2.0f, 3.0f};
  for (uint32_t i = 0; i < kTexGenValueCount; ++i)
    EXPECT_EQ(plasma.values[i], i < 5 ? plasmaValues[i] : 0.0f) << i;
  // The image is rendered while the element is read: the same block rendered again matches.
  std::vector<uint8_t> again(256 * 256 * 3);
  // Rendering from a copy leaves the loaded parameters untouched by the second render.
  TexGenParams copy = plasma;
  TexGenerator generator = {&copy, again.data()};
  // 256 is the side of the image, matching the 256 x 256 x 3 buffer above.
  TexGenGenerate(&generator, 256);
  EXPECT_EQ(memcmp(again.data(), list.entries[1]->pixels, again.size()), 0);

  // The texture graph frees the list, even when its section is empty.
  PoolPtr nodes = MakePool<TexNode>();
  Section empty("<s/>");
  // This call with an empty section is also what releases the list at the end of the test.
  LoadTextureGraph(empty.node(), nodes.get(), &list, &kFormats, false);
  EXPECT_EQ(list.count, 0u);
  // An empty section creates no nodes.
  EXPECT_EQ(nodes->count, 0u);
}

// Node fields come by position: the first child is input1, an "input" directly after it is input2,
// "output" children follow as children, and every later child is a parameter. layer_id chooses the
// generator for types whose low 8 bits are 101 or 0.
TEST_F(LoadTexturesTest, TextureGraphNodesTakeTheirFieldsByPositionAndTheOutputIsUploaded) {
  Section generators(
      "<s><g type='0'><r>0</r><g>0</g><b>0</b></g>"
      "<g type='0'><r>0.5</r><g>0.25</g><b>1.0</b></g></s>");
  Section graph(
      "<s>"
      // Add: black input plus generator 1 at scale 1.
      "<n name='add' type='101' texture_format='3' layer_id='1'>"
      "<first>0</first><output>2</output><output>3</output><p>0</p><p>1</p></n>"
      // Output: only the first child counts; layer_id is not read.
      "<n name='out' type='255' texture_format='1' layer_id='7'>"
      "<first>1</first><input>3</input><output>3</output><p>2</p></n>"
      // Invert, no layer_id: the second child is neither input nor output, so the parameters
      // start there, and an "output" after a parameter is a parameter.
      "<n name='invert' type='201' texture_format='0'>"
      "<first>1</first><q>0.5</q><output>4</output></n>"
      // Type 256 keeps its low 8 bits, 0, which reads layer_id; "input" right after the first.
      "<n name='low' type='256' texture_format='0' layer_id='1'>"
      "<first>0</first><input>1</input></n>"
      "</s>");
  TexGeneratorList list = {};
  PoolPtr nodes = MakePool<TexNode>();
  testing::internal::CaptureStdout();
  // Generators are loaded first, because the graph takes its generator images from this list.
  LoadGeneratorTextures(generators.node(), &list, false);
  LoadTextureGraph(graph.node(), nodes.get(), &list, &kFormats, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Loading the graph consumes the generator list, which ends empty.
  EXPECT_EQ(list.count, 0u);
  ASSERT_EQ(nodes->count, 4u);

  const TexNode* add = At<TexNode>(nodes, 1);
  EXPECT_STREQ(add->name, "add");
  EXPECT_EQ(add->op, 101);
  EXPECT_EQ(add->formatIndex, 3);
  // generatorIndex comes from layer_id='1'; input1 is the 0 of the first child.
  EXPECT_EQ(add->generatorIndex, 1u);
  EXPECT_EQ(add->input1, 0u);
  EXPECT_EQ(add->input2, 0u);
  ASSERT_EQ(add->childCount, 2);
  EXPECT_EQ(add->children[0], 2u);
  EXPECT_EQ(add->children[1], 3u);
  EXPECT_EQ(add->params[0], 0.0f);
  EXPECT_EQ(add->params[1], 1.0f);
  EXPECT_EQ(add->glTexture, 0u);

  const TexNode* out = At<TexNode>(nodes, 2);
  EXPECT_STREQ(out->name, "out");
  EXPECT_EQ(out->op, 255);
  EXPECT_EQ(out->formatIndex, 1);
  EXPECT_EQ(out->generatorIndex, 0u);
  // The output node's input1 is its first child, 1; the "input" and "output" children after it are
  // not stored as input2 or children.
  EXPECT_EQ(out->input1, 1u);
  EXPECT_EQ(out->input2, 0u);
  EXPECT_EQ(out->childCount, 0);
  EXPECT_EQ(out->params[0], 0.0f);
  // Only the output node (type 255) gets an OpenGL texture; add's glTexture above stays 0.
  ASSERT_NE(out->glTexture, 0u);

  const TexNode* invert = At<TexNode>(nodes, 3);
  EXPECT_EQ(invert->op, 201);
  EXPECT_EQ(invert->generatorIndex, 0u);
  EXPECT_EQ(invert->input1, 1u);
  EXPECT_EQ(invert->input2, 0u);
  EXPECT_EQ(invert->childCount, 0);
  // The "q" child is the first parameter and the "output" after it, 4, the second.
  EXPECT_EQ(invert->params[0], 0.5f);
  EXPECT_EQ(invert->params[1], 4.0f);

  const TexNode* low = At<TexNode>(nodes, 4);
  // 256 & 0xFF = 0, so the node keeps op 0 and reads layer_id as generatorIndex 1.
  EXPECT_EQ(low->op, 0);
  EXPECT_EQ(low->generatorIndex, 1u);
  EXPECT_EQ(low->input2, 1u);

  for (uint32_t id = 1; id <= 4; ++id)
    EXPECT_EQ(At<TexNode>(nodes, id)->state, kTexNodeComputed) << id;

  // The output texture holds generator 1's colour with its whole mip chain.
  std::vector<uint8_t> texels = ReadTextureRgba(out->glTexture, 0);
  // 256 x 256 RGBA texels, read back from level 0.
  ASSERT_EQ(texels.size(), 256u * 256 * 4);
  for (size_t i = 0; i < 256 * 256; ++i)
    ASSERT_EQ((std::vector<int>{texels[4 * i], texels[4 * i + 1], texels[4 * i + 2]}),
              (std::vector<int>{127, 63, 255}))
        << i;
  // texture_format 1 selects GL_RGBA from kFormats, and 256 halved eight times is 1, so level 8 is
  // the last of the chain.
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 8, GL_TEXTURE_WIDTH), 1);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  // Each node's image is allocated by the evaluation and left for the test to free.
  for (uint32_t id = 1; id <= 4; ++id) free(At<TexNode>(nodes, id)->image);
}

// Kind 0's frame is a ramp shifted by t = trunc(p0 + p1): one byte (r + c + t) mod 255, or
// three bytes (r + t, c + t, r + c + t) mod 255. A luminance texture reads back as red.
void ExpectRamp(const DynTex* tex, int t) {
  // Worked wrap for 128 x 128 with t = 3: the corner r = c = 127 gives 257 mod 255 = 2. For 64 x
  // 64 with t = 43, the maximum 63 + 63 + 43 = 169 never wraps.
  std::vector<uint8_t> texels = TextureReadback::ReadTextureRgba(tex->glTexture, 0);
  // width x height RGBA texels: a mismatch means the upload size differs from the record's size.
  ASSERT_EQ(texels.size(), size_t(tex->width) * tex->height * 4);
  for (int r = 0; r < int(tex->height); ++r)
    for (int c = 0; c < int(tex->width); ++c) {
      const uint8_t* p = &texels[(size_t(r) * tex->width + c) * 4];
      // Only 8 bits per pixel takes the one-byte formula. Any other depth is checked against the
      // three-byte form.
      if (tex->bitsPerPixel == 8) {
        ASSERT_EQ(p[0], (r + c + t) % 255) << r << "," << c;
      } else {
        ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}),
                  (std::vector<int>{(r + t) % 255, (c + t) % 255, (r + c + t) % 255}))
            << r << "," << c;
      }
    }
}

TEST_F(LoadTexturesTest, AnimatedTexturesOfTheLoadingDocument) {
  PoolPtr curves = MakePool<Curve>();
  // Curve ids 1 and 2 hold 3 and 40, so p children 1, 2 give t = trunc(3 + 40) = 43.
  AddConstantCurve(curves.get(), 3.0f);   // id 1
  AddConstantCurve(curves.get(), 40.0f);  // id 2
  Section section(
      "<s>"
      "<d name='ramp8' type='0' texture_format='2' resolution='64x64' bpp='8'>"
      "<p>1</p><p>2</p><q>1</q><p>1</p></d>"
      "<d name='first' type='0' texture_format='0' resolution='128x128' bpp='24'>"
      "<p>1</p><p>0</p></d>"
      "<d name='none' type='0' texture_format='1' resolution='64x64' bpp='24'>"
      "<p>0</p><p>2</p></d>"
      "<d name='amoba' type='2' texture_format='0' resolution='64x64' bpp='24'/>"
      "</s>");
  PoolPtr textures = MakePool<DynTex>();
  testing::internal::CaptureStdout();
  // nullptr for the capabilities and false for the document flag; texture_format is then honoured,
  // and no pixel buffer is made (pbo stays 0).
  LoadDynTextures(section.node(), textures.get(), curves.get(), false, nullptr, &kFormats);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(textures->count, 4u);

  // The walk over "p" children stops at the first of another name.
  const DynTex* ramp8 = At<DynTex>(textures, 1);
  EXPECT_STREQ(ramp8->name, "ramp8");
  EXPECT_EQ(ramp8->kind, 0u);
  EXPECT_EQ(ramp8->formatIndex, 2);
  EXPECT_EQ(ramp8->width, 64u);
  EXPECT_EQ(ramp8->height, 64u);
  EXPECT_EQ(ramp8->bitsPerPixel, 8);
  for (int i = 0; i < kDynTexParams; ++i)
    EXPECT_EQ(ramp8->paramCurves[i], i == 0 ? 1u : i == 1 ? 2u : 0u) << i;
  // lastUpdate starts at 65535 for every animated texture made here.
  EXPECT_EQ(ramp8->lastUpdate, 65535u);
  EXPECT_EQ(ramp8->pbo, 0u);
  ASSERT_NE(ramp8->state, nullptr);
  // A kind-0 texture has a state slot, allocated but empty.
  EXPECT_EQ(*ramp8->state, nullptr);
  ExpectRamp(ramp8, 43);
  // texture_format 2 picks GL_LUMINANCE from kFormats, and the filters are linear with no mip
  // chain.
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_LUMINANCE);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);

  // Evaluation stops at the first zero id: ids 1, 0 give t = 3; ids 0, 2 give t = 0.
  const DynTex* first = At<DynTex>(textures, 2);
  EXPECT_EQ(first->width, 128u);
  EXPECT_EQ(first->bitsPerPixel, 24);
  ExpectRamp(first, 3);
  // texture_format 0 gives GL_RGB for "first", and texture_format 1 gives GL_RGBA for "none".
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB);
  const DynTex* none = At<DynTex>(textures, 3);
  ExpectRamp(none, 0);
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);

  const DynTex* amoba = At<DynTex>(textures, 4);
  ASSERT_NE(amoba->state, nullptr);
  // A kind-2 texture ("amoba") keeps a state of its own, which has to be freed through
  // DynTexStateFree before its slot.
  EXPECT_NE(*amoba->state, nullptr);
  DynTexStateFree(amoba->kind, amoba->width, amoba->height, amoba->bitsPerPixel, amoba->state);
  // The state slot of every record is allocated by the loader and left for the caller to free.
  for (uint32_t id = 1; id <= 4; ++id) free(At<DynTex>(textures, id)->state);
}

TEST_F(LoadTexturesTest, AnimatedTextureSizeAndDepthComeOnlyFromTheExactTexts) {
  struct Row {
    const char* resolution;
    const char* bpp;
    uint32_t size;
    uint8_t bitsPerPixel;
  };
  // Only the exact texts count: "1024x1024", "64X64" and "" fall back to 512, and only bpp "8"
  // gives 8 bits ("08", "8 " and "" give 24).
  const Row rows[] = {
      {"64x64", "8", 64, 8},      {"128x128", "24", 128, 24}, {"256x256", "08", 256, 24},
      {"512x512", "8 ", 512, 24}, {"1024x1024", "8", 512, 8}, {"64X64", "24", 512, 24},
      {"", "", 512, 24},
  };
  std::string xml = "<s>";
  for (const Row& row : rows)
    xml += std::string("<d name='x' type='0' texture_format='0' resolution='") + row.resolution +
           "' bpp='" + row.bpp + "'/>";
  Section section(xml + "</s>");
  PoolPtr textures = MakePool<DynTex>();
  // No curve pool and no p children, so the ramp shift is never needed; only the sizes are
  // checked.
  LoadDynTextures(section.node(), textures.get(), nullptr, false, nullptr, &kFormats);
  ASSERT_EQ(textures->count, std::size(rows));
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    const DynTex* tex = At<DynTex>(textures, i + 1);
    EXPECT_EQ(tex->width, rows[i].size) << rows[i].resolution;
    EXPECT_EQ(tex->height, rows[i].size) << rows[i].resolution;
    EXPECT_EQ(tex->bitsPerPixel, rows[i].bitsPerPixel) << "'" << rows[i].bpp << "'";
    // Binding each record's texture shows that the uploaded level 0 has the same width as the
    // record.
    glBindTexture(GL_TEXTURE_2D, tex->glTexture);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), GLint(rows[i].size));
    glBindTexture(GL_TEXTURE_2D, 0);
    // Each record's state slot is freed here, as the loader leaves it to the caller.
    free(tex->state);
  }
}

// The demo document ignores "texture_format" (internal format 3 or 1) and, with pixel buffer
// objects, renders the first frame into the buffer that stays with the texture.
TEST_F(LoadTexturesTest, AnimatedTexturesOfTheDemoDocument) {
  PoolPtr curves = MakePool<Curve>();
  AddConstantCurve(curves.get(), 7.0f);
  Section section(
      "<s><d name='rgb' type='0' texture_format='1' resolution='64x64' bpp='24'><p>1</p></d>"
      "<d name='grey' type='0' texture_format='1' resolution='64x64' bpp='8'><p>1</p></d></s>");
  // Runs the same section without and then with pixel-buffer support.
  for (uint8_t pbo : {0, 1}) {
    SCOPED_TRACE(pbo);
    GlCaps caps = {};
    // caps is read only for its pbo flag here, with every other capability zero.
    caps.pbo = pbo;
    PoolPtr textures = MakePool<DynTex>();
    testing::internal::CaptureStdout();
    // true selects the demo document's rules: texture_format is not read and formatIndex stays 0.
    LoadDynTextures(section.node(), textures.get(), curves.get(), true, &caps, &kFormats);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(textures->count, 2u);
    // The legacy component counts, as OpenGL keeps them.
    const GLint internalFormats[2] = {3, 1};
    for (uint32_t id = 1; id <= 2; ++id) {
      const DynTex* tex = At<DynTex>(textures, id);
      EXPECT_EQ(tex->formatIndex, 0);
      ExpectRamp(tex, 7);
      EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT),
                internalFormats[id - 1]);
      if (pbo) {
        ASSERT_NE(tex->pbo, 0u);
        GLint size = 0;
        glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, tex->pbo);
        glGetBufferParameterivARB(GL_PIXEL_UNPACK_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
        glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
        // The buffer holds one frame: 64 x 64 x 24 / 8 = 12288 bytes for "rgb" and 4096 for
        // "grey".
        EXPECT_EQ(size, GLint(64 * 64 * tex->bitsPerPixel / 8));
      } else {
        EXPECT_EQ(tex->pbo, 0u);
      }
      free(tex->state);
    }
    GLint bound = -1;
    // After loading, no pixel-unpack buffer is left bound, so later plain uploads read from client
    // memory.
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING_ARB, &bound);
    EXPECT_EQ(bound, 0);
  }
}

// Every decodable format in the package is loaded as one 5 x 3 image. The records, their texels
// and their mip chains are checked against PixelAt.
TEST_F(LoadTexturesTest, ImageTexturesOfEveryDecodableFormatUploadTheirTexelsAndMipChain) {
  struct Row {
    const char* file;
    uint32_t channels;
    // A tolerance of 8 allows for the JPEG's loss; every other row must match exactly.
    int tolerance;  // the JPEG is lossy
  };
  const Row rows[] = {
      {"rgb8.png", 3, 0},        {"rgb16.png", 3, 0},    {"rgba8.png", 4, 0},
      {"rgba16.png", 4, 0},      {"palette8.png", 3, 0}, {"palette4_alpha.png", 4, 0},
      {"rgb24.bmp", 3, 0},       {"rgb24.tga", 3, 0},    {"rgba32_rle.tga", 4, 0},
      {"rgb.ppm", 3, 0},         {"rgb.gif", 4, 0},      {"rgb.psd", 4, 0},
      {"progressive.jpg", 3, 8},
  };
  std::string xml = "<s>";
  for (const Row& row : rows)
    xml += std::string("<i filename='") + row.file + "' texture_format='1'/>";
  Section section(xml + "</s>");
  PoolPtr images = MakePool<ImageTexture>();
  testing::internal::CaptureStdout();
  // package is the suite's shared file, and images are looked up in it by filename.
  LoadImageTextures(section.node(), images.get(), package, &kFormats, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(images->count, std::size(rows));

  for (uint32_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].file);
    const ImageTexture* image = At<ImageTexture>(images, i + 1);
    EXPECT_EQ(image->width, uint32_t(kImageWidth));
    EXPECT_EQ(image->height, uint32_t(kImageHeight));
    EXPECT_EQ(image->channels, rows[i].channels);
    EXPECT_EQ(image->formatIndex, 1);
    // The decoded pixels are not kept in the record once uploaded.
    EXPECT_EQ(image->pixels, nullptr);
    ASSERT_NE(image->glTexture, 0u);
    // Rows of 15 or 20 bytes: level 0 must not be read with rows padded to four bytes.
    std::vector<uint8_t> texels = ReadTextureRgba(image->glTexture, 0);
    ASSERT_EQ(texels.size(), size_t(kImageWidth * kImageHeight * 4));
    for (int y = 0; y < kImageHeight; ++y)
      for (int x = 0; x < kImageWidth; ++x) {
        uint8_t want[4];
        PixelAt(x, y, want);
        // Three-channel files, and the GIF and PSD rows, are expected to read back with opaque
        // alpha, 255.
        if (rows[i].channels == 3 || strstr(rows[i].file, ".gif") || strstr(rows[i].file, ".psd"))
          want[3] = 255;
        const uint8_t* got = &texels[(y * kImageWidth + x) * 4];
        for (int c = 0; c < 4; ++c)
          EXPECT_NEAR(got[c], want[c], rows[i].tolerance) << x << "," << y << " channel " << c;
      }
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    // 5 x 3 halves to 2 x 1 and then 1 x 1 (5 / 2 = 2, 3 / 2 = 1), so three levels in all.
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH), 2);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 2, GL_TEXTURE_HEIGHT), 1);
  }
  GLint alignment = 0;
  // After loading, the unpack alignment is back at 4, the OpenGL default, so later uploads are not
  // read tight-packed.
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  EXPECT_EQ(alignment, 4);
}

// A progressive JPEG whose scans use Huffman tables it never defines makes the decoder read its own
// memory for them. That memory starts zeroed, so every symbol decodes as 0, no coefficient is set
// and the picture is flat mid-grey (level 128 in each channel), whatever the heap held before.
// glibc's M_PERTURB makes malloc fill each block it hands out with the complement of the value: a
// decoder that reads memory it did not zero reads that byte.
TEST_F(LoadTexturesTest, AJpegOfUndefinedHuffmanTablesDecodesTheSameWhateverTheHeapHeld) {
  // Two complementary fill bytes; a decode that read unzeroed memory would differ between them.
  for (int perturb : {0x5A, 0xA5}) {
    SCOPED_TRACE(perturb);
    Section section("<s><i filename='progressive_without_tables.jpg' texture_format='1'/></s>");
    PoolPtr images = MakePool<ImageTexture>();
    testing::internal::CaptureStdout();
    // The perturb setting is on only for the load and reset to 0 straight after, so the rest of
    // the test allocates normally.
    mallopt(M_PERTURB, perturb);
    LoadImageTextures(section.node(), images.get(), package, &kFormats, false);
    mallopt(M_PERTURB, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const ImageTexture* image = At<ImageTexture>(images, 1);
    EXPECT_EQ(image->width, uint32_t(kImageWidth));
    EXPECT_EQ(image->height, uint32_t(kImageHeight));
    // The file is decoded as three channels, so alpha reads back as 255.
    EXPECT_EQ(image->channels, 3u);
    std::vector<uint8_t> texels = ReadTextureRgba(image->glTexture, 0);
    ASSERT_EQ(texels.size(), size_t(kImageWidth * kImageHeight * 4));
    for (size_t i = 0; i < texels.size(); i += 4)
      EXPECT_EQ((std::vector<int>{texels[i], texels[i + 1], texels[i + 2], texels[i + 3]}),
                (std::vector<int>{128, 128, 128, 255}))
          << "texel " << i / 4;
  }
}

// Row 8 of the format table is the bump-map format. GL_DSDT_MAG_NV takes its own upload: level 0
// in that internal format, from GL_DSDT_MAG_NV pixels when the image has three channels and from
// GL_DSDT_MAG_VIB_NV pixels otherwise, linear filters and no further levels. Every other entry,
// GL_DUDV_ATI included, is uploaded from RGB or RGBA pixels with its whole mip chain (5 x 3, then
// 2 x 1 and 1 x 1).
TEST_F(LoadTexturesTest, ImageTextureBumpMapFormatsChooseTheirUpload) {
  struct Row {
    const char* name;
    uint32_t entry8;
    const char* file;
    GLenum external;
    GLint minFilter;
    size_t levels;  // glTexImage2D calls, level 0 first
  };
  const Row rows[] = {
      {"DSDT, three channels", GL_DSDT_MAG_NV, "rgb8.png", GL_DSDT_MAG_NV, GL_LINEAR, 1},
      {"DSDT, four channels", GL_DSDT_MAG_NV, "rgba8.png", GL_DSDT_MAG_VIB_NV, GL_LINEAR, 1},
      {"DUDV, four channels", GL_DUDV_ATI, "rgba8.png", GL_RGBA, GL_LINEAR_MIPMAP_LINEAR, 3},
      {"DUDV, three channels", GL_DUDV_ATI, "rgb8.png", GL_RGB, GL_LINEAR_MIPMAP_LINEAR, 3},
      {"RGB, four channels", GL_RGB, "rgba8.png", GL_RGBA, GL_LINEAR_MIPMAP_LINEAR, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row edits a copy, so kFormats stays unchanged for the other tests.
    TextureFormatTable formats = kFormats;
    formats.formats[8] = row.entry8;
    Section section(std::string("<s><i filename='") + row.file + "' texture_format='8'/></s>");
    PoolPtr images = MakePool<ImageTexture>();
    // Cleared before the load, so the list holds this load's uploads alone.
    texImageCalls.clear();
    LoadImageTextures(section.node(), images.get(), package, &formats, false);
    const ImageTexture* image = At<ImageTexture>(images, 1);
    ASSERT_NE(image->glTexture, 0u);
    EXPECT_EQ(image->formatIndex, 8);
    // One call when entry 8 is GL_DSDT_MAG_NV, three otherwise (levels 0, 1 and 2 of a 5 x 3
    // image).
    ASSERT_EQ(texImageCalls.size(), row.levels);
    const TexImageCall& level0 = texImageCalls[0];
    EXPECT_EQ(level0.target, GLenum{GL_TEXTURE_2D});
    EXPECT_EQ(level0.level, 0);
    EXPECT_EQ(level0.internalFormat, static_cast<GLint>(row.entry8));
    EXPECT_EQ(level0.width, kImageWidth);
    EXPECT_EQ(level0.height, kImageHeight);
    EXPECT_EQ(level0.border, 0);
    EXPECT_EQ(level0.format, row.external);
    EXPECT_EQ(level0.type, GLenum{GL_UNSIGNED_BYTE});
    EXPECT_NE(level0.pixels, nullptr);
    for (size_t k = 1; k < texImageCalls.size(); ++k) {
      EXPECT_EQ(texImageCalls[k].level, static_cast<GLint>(k));
      // Each further level keeps entry 8 as its internal format.
      EXPECT_EQ(texImageCalls[k].internalFormat, static_cast<GLint>(row.entry8));
    }
    // Binding the record's texture lets the filter queries below read this image's own parameters.
    glBindTexture(GL_TEXTURE_2D, image->glTexture);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), row.minFilter);
    EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    // The driver rejects the DSDT uploads. Draining the error queue keeps those errors out of the
    // next row and the tests after it.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
}

// Face attributes are written in kFaces order, and an empty string stands for a face with no
// object.
std::string CubeXml(const std::vector<std::string>& faces, const char* format = "0") {
  std::string xml = "<c";
  for (int face = 0; face < 6; ++face)
    xml += std::string(" ") + kFaces[face] + "='" + faces[face] + "'";
  return xml + " texture_format='" + format + "'/>";
}

const std::vector<std::string> kAllFaces = {"face_xp", "face_xn", "face_yp",
                                            "face_yn", "face_zp", "face_zn"};

TEST_F(LoadTexturesTest, CubemapsUploadSixFacesOrNothing) {
  // Face 2, yp, is left empty in the second cube.
  std::vector<std::string> oneEmpty = kAllFaces;
  oneEmpty[2] = "";
  Section section("<s>" + CubeXml(kAllFaces) + CubeXml(oneEmpty) +
                  CubeXml({"", "", "", "", "", ""}) + "</s>");
  GlCaps caps = {};
  // With cube-map support on, each face is uploaded to its own side of one cube-map texture.
  caps.cubemap = 1;
  PoolPtr cubes = MakePool<Cubemap>();
  testing::internal::CaptureStdout();
  LoadCubemaps(section.node(), cubes.get(), package, &caps, &kFormats, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(cubes->count, 3u);

  const Cubemap* full = At<Cubemap>(cubes, 1);
  EXPECT_EQ(full->width, 2u);
  EXPECT_EQ(full->height, 2u);
  EXPECT_EQ(full->channels, 3u);
  EXPECT_EQ(full->formatIndex, 0);
  // The decoded faces are not kept in the record once uploaded.
  for (uint8_t* face : full->faces) EXPECT_EQ(face, nullptr);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, full->glTexture);
  for (int face = 0; face < 6; ++face) {
    // Face targets follow POSITIVE_X in the order +x, -x, +y, -y, +z, -z, which is kFaces's order.
    std::vector<uint8_t> texels = ReadFace(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + face, 2, 2);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(
          (std::vector<int>{texels[4 * i], texels[4 * i + 1], texels[4 * i + 2]}),
          (std::vector<int>{kFaceColours[face][0], kFaceColours[face][1], kFaceColours[face][2]}))
          << kFaces[face];
  }
  // Cube maps clamp on all three axes and filter linearly, with no mip chain.
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP_ARB, wrap), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParameter(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER), GL_LINEAR);

  // One empty face: a texture name without image; the size is that of the last face decoded.
  const Cubemap* partial = At<Cubemap>(cubes, 2);
  ASSERT_NE(partial->glTexture, 0u);
  EXPECT_EQ(partial->width, 2u);
  EXPECT_EQ(partial->channels, 3u);
  for (uint8_t* face : partial->faces) EXPECT_EQ(face, nullptr);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, partial->glTexture);
  // The positive-x side reports width 0: no side of a partial cube is uploaded.
  EXPECT_EQ(LevelParameter(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB, 0, GL_TEXTURE_WIDTH), 0);

  const Cubemap* empty = At<Cubemap>(cubes, 3);
  // Even with no face at all, the record gets a texture name, with size 0 x 0.
  EXPECT_NE(empty->glTexture, 0u);
  EXPECT_EQ(empty->width, 0u);
  EXPECT_EQ(empty->height, 0u);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
}

TEST_F(LoadTexturesTest, CubemapWithoutCubeMapSupportIsATwoDimensionalTextureOfItsNegativeZFace) {
  // texture_format 1 gives GL_RGBA, and the zero caps mean no cube-map support.
  Section section("<s>" + CubeXml(kAllFaces, "1") + "</s>");
  GlCaps caps = {};
  PoolPtr cubes = MakePool<Cubemap>();
  LoadCubemaps(section.node(), cubes.get(), package, &caps, &kFormats, false);
  const Cubemap* cube = At<Cubemap>(cubes, 1);
  std::vector<uint8_t> texels = ReadTextureRgba(cube->glTexture, 0);
  // One 2 x 2 face: 2 x 2 x 4 = 16 bytes.
  ASSERT_EQ(texels.size(), 16u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ((std::vector<int>{texels[4 * i], texels[4 * i + 1], texels[4 * i + 2]}),
              (std::vector<int>{255, 0, 255}));
  EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  // Unlike the cube map, this texture repeats rather than clamps.
  EXPECT_EQ(TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S), GL_REPEAT);
}

// A face that cannot be had leaves the cube map a texture name without image, said on one line;
// a face object that does not decode is left empty without a word.
TEST_F(LoadTexturesTest, CubemapFacesThatCannotBeUsed) {
  struct Row {
    const char* name;
    int face;
    const char* object;
    const char* message;
    // lines counts the lines the whole load prints: 0, 1 or 2.
    size_t lines;  // the package reader adds its own line for a missing object
  };
  const Row rows[] = {
      {"missing", 0, "no_such_face", "face \"xp\" \"no_such_face\" is not in the package", 2},
      {"undecodable", 3, "not_an_image.txt", nullptr, 0},
      {"one channel", 4, "grey.pgm", "has 1 channels", 1},
      {"larger than zn", 1, "big_face", "face \"xn\" is 4x4 with 3 channels but \"zn\" is 2x2", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> faces = kAllFaces;
    faces[row.face] = row.object;
    Section section("<s>" + CubeXml(faces) + "</s>");
    GlCaps caps = {};
    caps.cubemap = 1;
    PoolPtr cubes = MakePool<Cubemap>();
    testing::internal::CaptureStdout();
    LoadCubemaps(section.node(), cubes.get(), package, &caps, &kFormats, false);
    std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), row.lines);
    if (row.message) {
      // The last line names the document, the section, element 1 and the cause.
      EXPECT_THAT(lines.back(), HasSubstr("loading.xmlz"));
      EXPECT_THAT(lines.back(), HasSubstr("cube maps"));
      EXPECT_THAT(lines.back(), HasSubstr("element 1"));
      EXPECT_THAT(lines.back(), HasSubstr(row.message));
    }
    const Cubemap* cube = At<Cubemap>(cubes, 1);
    ASSERT_NE(cube->glTexture, 0u);
    // However the face failed, no decoded face is kept in the record.
    for (uint8_t* face : cube->faces) EXPECT_EQ(face, nullptr);
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, cube->glTexture);
    for (int face = 0; face < 6; ++face)
      EXPECT_EQ(LevelParameter(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + face, 0, GL_TEXTURE_WIDTH), 0);
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
  }
}

TEST_F(LoadTexturesTest, TextureReferencesKeepTheLowByteOfTheirTypeAndTheirId) {
  Section section(
      "<s><r type='1' id='4'/><r type='3' id='2'/><r type='9' id='0'/><r type='258' id='17'/>"
      "<r type='0' id='4096'/></s>");
  PoolPtr refs = MakePool<TextureRef>();
  LoadTextureRefs(section.node(), refs.get(), false);
  const uint32_t want[5][2] = {{1, 4}, {3, 2}, {9, 0}, {2, 17}, {0, 4096}};
  ASSERT_EQ(refs->count, 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(At<TextureRef>(refs, i + 1)->type, want[i][0]) << i;
    EXPECT_EQ(At<TextureRef>(refs, i + 1)->id, want[i][1]) << i;
  }
}

// The malformed cases: each section holds a good element, the bad one, and the good one again.
// The bad element gets one line naming document, section and element 2; its record stays blank
// (id 2 taken) and the third element is loaded as id 3.
enum class Loader { kGenerators, kGraph, kDynTextures, kImages, kCubemaps, kRefs };

// A bad element and the text its console line must contain.
struct MalformedRow {
  const char* name;
  Loader loader;
  std::string element;
  const char* message;
  // One line is expected from the loader; rows whose object is missing from the package set 2.
  size_t lines = 1;  // the package reader adds its own line for a missing object
};

// The section name each loader puts in its console lines, which the messages must contain.
const char* SectionName(Loader loader) {
  switch (loader) {
    case Loader::kGenerators:
      return "generator textures";
    case Loader::kGraph:
      return "texture graph";
    case Loader::kDynTextures:
      return "animated textures";
    case Loader::kImages:
      return "image textures";
    case Loader::kCubemaps:
      return "cube maps";
    case Loader::kRefs:
      return "texture references";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

// Each good element yields a record that is not blank. The cube map has no faces but still gets a
// texture name, and the generator paints white.
const char* GoodElement(Loader loader) {
  switch (loader) {
    case Loader::kGenerators:
      return "<g type='0'><r>1</r><g>1</g><b>1</b></g>";
    case Loader::kGraph:
      return "<n name='good' type='201' texture_format='0'><i>0</i></n>";
    case Loader::kDynTextures:
      return "<d name='good' type='0' texture_format='0' resolution='64x64' bpp='8'/>";
    case Loader::kImages:
      return "<i filename='rgb8.png' texture_format='0'/>";
    case Loader::kCubemaps:
      return "<c xp='' xn='' yp='' yn='' zp='' zn='' texture_format='0'/>";
    case Loader::kRefs:
      return "<r type='1' id='1'/>";
  }
  return "";
}

std::string Children(const std::string& name, const std::string& text, int count) {
  // Example: Children("v", "1", 2) gives "<v>1</v><v>1</v>".
  return Repeat("<" + name + ">" + text + "</" + name + ">", count);
}

std::vector<MalformedRow> MalformedRows() {
  // 32 bytes, one more than the 31 a name may hold.
  const std::string longName(32, 'n');
  return {
      {"generator not an element", Loader::kGenerators, "loose text", "not an element"},
      {"generator without type", Loader::kGenerators, "<g><v>1</v></g>", "\"type\""},
      {"generator of 25 values", Loader::kGenerators,
       "<g type='0'>" + Children("v", "1", 25) + "</g>", "more than 24 values"},
      {"generator value without text", Loader::kGenerators, "<g type='0'><v/></g>", "text"},
      {"node not an element", Loader::kGraph, "<!-- a comment -->", "not an element"},
      {"node without name", Loader::kGraph, "<n type='201' texture_format='0'><i>0</i></n>",
       "\"name\""},
      {"node name of 32 bytes", Loader::kGraph,
       "<n name='" + longName + "' type='201' texture_format='0'><i>0</i></n>", "longer than 31"},
      {"node without type", Loader::kGraph, "<n name='x' texture_format='0'><i>0</i></n>",
       "\"type\""},
      {"node without texture_format", Loader::kGraph, "<n name='x' type='201'><i>0</i></n>",
       "\"texture_format\""},
      {"output node texture_format 9", Loader::kGraph,
       "<n name='x' type='255' texture_format='9'><i>0</i></n>", "texture_format 9"},
      {"output node texture_format -1", Loader::kGraph,
       "<n name='x' type='255' texture_format='-1'><i>0</i></n>", "texture_format -1"},
      {"node without children", Loader::kGraph, "<n name='x' type='201' texture_format='0'/>",
       "no first child"},
      {"node first child without text", Loader::kGraph,
       "<n name='x' type='201' texture_format='0'><i/></n>", "text"},
      {"combine node without layer_id", Loader::kGraph,
       "<n name='x' type='101' texture_format='0'><i>0</i></n>", "\"layer_id\""},
      {"node of 256 outputs", Loader::kGraph,
       "<n name='x' type='201' texture_format='0'><i>0</i>" + Children("output", "1", 256) + "</n>",
       "more than 255 \"output\""},
      {"node of 10 parameters", Loader::kGraph,
       "<n name='x' type='201' texture_format='0'><i>0</i>" + Children("p", "1", 10) + "</n>",
       "more than 9 parameters"},
      {"animated texture name of 32 bytes", Loader::kDynTextures,
       "<d name='" + longName + "' type='0' texture_format='0' resolution='64x64' bpp='8'/>",
       "longer than 31"},
      {"animated texture type 5", Loader::kDynTextures,
       "<d name='x' type='5' texture_format='0' resolution='64x64' bpp='8'/>", "type 5"},
      {"animated texture type -1", Loader::kDynTextures,
       "<d name='x' type='-1' texture_format='0' resolution='64x64' bpp='8'/>", "type -1"},
      {"animated texture texture_format 9", Loader::kDynTextures,
       "<d name='x' type='0' texture_format='9' resolution='64x64' bpp='8'/>", "texture_format 9"},
      {"animated texture without resolution", Loader::kDynTextures,
       "<d name='x' type='0' texture_format='0' bpp='8'/>", "\"resolution\""},
      {"animated texture of 33 p children", Loader::kDynTextures,
       "<d name='x' type='0' texture_format='0' resolution='64x64' bpp='8'>" +
           Children("p", "0", 33) + "</d>",
       "more than 32 \"p\""},
      {"image without filename", Loader::kImages, "<i texture_format='0'/>", "\"filename\""},
      {"image without texture_format", Loader::kImages, "<i filename='rgb8.png'/>",
       "\"texture_format\""},
      {"image texture_format 9", Loader::kImages, "<i filename='rgb8.png' texture_format='9'/>",
       "texture_format 9"},
      {"image texture_format 200", Loader::kImages, "<i filename='rgb8.png' texture_format='200'/>",
       "texture_format 200"},
      {"image not in the package", Loader::kImages,
       "<i filename='no_such_image' texture_format='0'/>",
       "\"no_such_image\" is not in the package", 2},
      {"image that does not decode", Loader::kImages,
       "<i filename='not_an_image.txt' texture_format='0'/>", "does not decode"},
      {"image of one channel (PNG, 8 bits)", Loader::kImages,
       "<i filename='grey8.png' texture_format='0'/>", "has 1 channels"},
      {"image of one channel (PNG, 1 bit)", Loader::kImages,
       "<i filename='grey1.png' texture_format='0'/>", "has 1 channels"},
      {"image of one channel (PGM)", Loader::kImages, "<i filename='grey.pgm' texture_format='0'/>",
       "has 1 channels"},
      {"image of two channels", Loader::kImages,
       "<i filename='grey_alpha8.png' texture_format='0'/>", "has 2 channels"},
      {"cube map without zn", Loader::kCubemaps,
       "<c xp='' xn='' yp='' yn='' zp='' texture_format='0'/>", "\"zn\""},
      {"cube map texture_format 9", Loader::kCubemaps,
       "<c xp='' xn='' yp='' yn='' zp='' zn='' texture_format='9'/>", "texture_format 9"},
      {"reference not an element", Loader::kRefs, "loose text", "not an element"},
      {"reference without type", Loader::kRefs, "<r id='1'/>", "\"type\""},
      {"reference without id", Loader::kRefs, "<r type='1'/>", "\"id\""},
  };
}

// generators is used by the generator and graph loaders only; pool by all the others.
struct LoadedSection {
  TexGeneratorList generators = {};
  PoolPtr pool;
};

// Runs the row's loader over its section. The texture graph's section is loaded alone, so its
// list is read empty after its evaluation; the generator section is not handed on.
void LoadSection(Loader loader, const TiXmlNode* section, FILE* package, LoadedSection* out) {
  // Zero capabilities: no pixel buffers, and cube maps take the two-dimensional path.
  GlCaps caps = {};
  switch (loader) {
    case Loader::kGenerators:
      LoadGeneratorTextures(section, &out->generators, false);
      break;
    case Loader::kGraph:
      out->pool = MakePool<TexNode>();
      LoadTextureGraph(section, out->pool.get(), &out->generators, &kFormats, false);
      break;
    case Loader::kDynTextures:
      out->pool = MakePool<DynTex>();
      // Without curves, the good animated textures here have no p children to look up.
      LoadDynTextures(section, out->pool.get(), nullptr, false, &caps, &kFormats);
      break;
    case Loader::kImages:
      out->pool = MakePool<ImageTexture>();
      LoadImageTextures(section, out->pool.get(), package, &kFormats, false);
      break;
    case Loader::kCubemaps:
      out->pool = MakePool<Cubemap>();
      LoadCubemaps(section, out->pool.get(), package, &caps, &kFormats, false);
      break;
    case Loader::kRefs:
      out->pool = MakePool<TextureRef>();
      LoadTextureRefs(section, out->pool.get(), false);
      break;
  }
}

// A record that names nothing: all zero. A texture node also goes through the evaluation, which
// gives it a black image and a state; those two fields are left out.
bool IsBlank(Loader loader, const void* record) {
  // bytes holds a copy of the whole record, so the fields named below can be cleared before the
  // zero check.
  std::vector<uint8_t> bytes;
  auto take = [&](size_t size) {
    bytes.assign(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + size);
  };
  switch (loader) {
    case Loader::kGenerators: {
      const TexGenerator* generator = static_cast<const TexGenerator*>(record);
      // A generator entry is judged by its 256 x 256 x 3 image alone: a skipped element renders
      // nothing.
      return std::all_of(generator->pixels, generator->pixels + 256 * 256 * 3,
                         [](uint8_t byte) { return byte == 0; });
    }
    case Loader::kGraph:
      take(sizeof(TexNode));
      // The image pointer is cleared in full and the first byte of state, so only the fields the
      // loader reads are compared.
      std::fill_n(bytes.begin() + offsetof(TexNode, image), sizeof(TexNode::image), 0);
      bytes[offsetof(TexNode, state)] = 0;
      break;
    case Loader::kDynTextures:
      take(sizeof(DynTex));
      break;
    case Loader::kImages:
      take(sizeof(ImageTexture));
      break;
    case Loader::kCubemaps:
      take(sizeof(Cubemap));
      break;
    case Loader::kRefs:
      take(sizeof(TextureRef));
      break;
  }
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte == 0; });
}

TEST_F(LoadTexturesTest, MalformedElementsAreReportedAndSkippedWithTheirIdsTaken) {
  for (const MalformedRow& row : MalformedRows()) {
    SCOPED_TRACE(row.name);
    std::string good = GoodElement(row.loader);
    // The bad element sits between two copies of the good one, so the bad element is element 2 and
    // the second good one is id 3.
    Section section("<s>" + good + row.element + good + "</s>");
    LoadedSection loaded;
    testing::internal::CaptureStdout();
    LoadSection(row.loader, section.node(), package, &loaded);
    std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    // Exactly row.lines lines, and the last of them is the one checked for the document, section,
    // element 2 and cause.
    ASSERT_EQ(lines.size(), row.lines);
    EXPECT_THAT(lines.back(), HasSubstr("loading.xmlz"));
    EXPECT_THAT(lines.back(), HasSubstr(SectionName(row.loader)));
    EXPECT_THAT(lines.back(), HasSubstr("element 2"));
    EXPECT_THAT(lines.back(), HasSubstr(row.message));

    if (row.loader == Loader::kGenerators) {
      ASSERT_EQ(loaded.generators.count, 3u);
      EXPECT_TRUE(IsBlank(row.loader, loaded.generators.entries[1]));
      // The third element's white image (255) shows the element after the bad one still loaded.
      EXPECT_EQ(loaded.generators.entries[2]->pixels[0], 255);
      PoolPtr nodes = MakePool<TexNode>();
      Section empty("<s/>");
      // Loading an empty graph over the list releases it before the next row.
      LoadTextureGraph(empty.node(), nodes.get(), &loaded.generators, &kFormats, false);
      continue;
    }
    ASSERT_EQ(loaded.pool->count, 3u);
    EXPECT_TRUE(IsBlank(row.loader, IdPoolGet(2, loaded.pool.get())));
    // Id 3 is not blank: the bad element used up id 2 without stopping the section.
    EXPECT_FALSE(IsBlank(row.loader, IdPoolGet(3, loaded.pool.get())));
    if (row.loader == Loader::kGraph)
      for (uint32_t id = 1; id <= 3; ++id) free(At<TexNode>(loaded.pool, id)->image);
    if (row.loader == Loader::kDynTextures)
      for (uint32_t id = 1; id <= 3; ++id) free(At<DynTex>(loaded.pool, id)->state);
  }
}

// Beyond a record's capacity: the 249th generator texture and the 4097th texture reference.
TEST_F(LoadTexturesTest, ElementsBeyondTheListOrPoolAreReportedAndSkipped) {
  TexGeneratorList list = {};
  // Type 9 keeps the elements cheap; only their count matters: 248 fit and the 249th is reported.
  Section generators("<s>" + Repeat("<g type='9'/>", 249) + "</s>");
  testing::internal::CaptureStdout();
  LoadGeneratorTextures(generators.node(), &list, false);
  std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("element 249"));
  EXPECT_THAT(lines[0], HasSubstr("248 generator textures"));
  EXPECT_EQ(list.count, 248u);
  PoolPtr nodes = MakePool<TexNode>();
  Section empty("<s/>");
  // An empty graph section releases the 248 generator entries.
  LoadTextureGraph(empty.node(), nodes.get(), &list, &kFormats, false);

  Section refs("<s>" + Repeat("<r type='1' id='1'/>", 4097) + "</s>");
  PoolPtr pool = MakePool<TextureRef>();
  testing::internal::CaptureStdout();
  // The pool holds 4096 references, so element 4097 is reported and the count stops at 4096.
  LoadTextureRefs(refs.node(), pool.get(), false);
  lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("texture references"));
  EXPECT_THAT(lines[0], HasSubstr("element 4097"));
  EXPECT_EQ(pool->count, 4096u);
}

}  // namespace
