/*
 * Checks that applying a material pass leaves exactly the OpenGL state each pass kind calls for.
 * The fixture fills the engine's id pools with real textures, one light and four
 * texture-coordinate sets. It also swaps the vendor-call table for a recorder, because llvmpipe
 * has neither texture shaders nor bump environment mapping. Each check first calls Baseline, which
 * sets every piece of state a pass may touch to a value no pass uses. It then calls Apply, and the
 * Expect helpers read the state back against a row of expected values. Further tests cover absent
 * textures and lights, the sphere-map turn, the unit count, buffer objects, animated-texture
 * rendering and curve-driven values.
 */
#include "engine/pass_state.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/pass_steps.h"
#include "engine/records.h"
#include "support/gl_fixture.h"
#include "support/pool_records.h"

namespace {

// ---- Vendor calls, recorded instead of made: llvmpipe has neither texture shaders nor bump
// environment mapping. ----

struct VendorCall {
  // Record fills a, b and c with the call's integer arguments in order. It copies values from the
  // float pointer when one is given and leaves it zeroed otherwise.
  std::string what;  // "enable", "disable", "texEnvi", "texEnvfv", "texBumpParameterfv"
  uint32_t a, b;
  int32_t c;
  float values[4];
  GLint unit;  // active texture unit at the call
};

// Holds every recorded vendor call in order; SetUp clears it before each test.
std::vector<VendorCall> vendorCalls;
// The driver cannot hold GL_TEXTURE_SHADER_NV, so its enable state is tracked here instead and
// read back through RecIsEnabled.
bool textureShaderEnabled = false;

// Turns the GL_ACTIVE_TEXTURE enum into a zero-based index, so GL_TEXTURE2 gives 2.
GLint ActiveUnit() {
  GLint unit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  return unit - GL_TEXTURE0;
}
// The copy always takes all four floats (sizeof call.values is 16 bytes), so a non-null v must
// point to at least four.
void Record(const char* what, uint32_t a, uint32_t b, int32_t c, const float* v) {
  VendorCall call = {what, a, b, c, {0, 0, 0, 0}, ActiveUnit()};
  if (v) memcpy(call.values, v, sizeof call.values);
  vendorCalls.push_back(call);
}
void RecEnable(uint32_t cap) {
  Record("enable", cap, 0, 0, nullptr);
  if (cap == GL_TEXTURE_SHADER_NV) textureShaderEnabled = true;
}
void RecDisable(uint32_t cap) {
  Record("disable", cap, 0, 0, nullptr);
  if (cap == GL_TEXTURE_SHADER_NV) textureShaderEnabled = false;
}
// Answers for the texture-shader cap from the tracked flag and passes every other cap to the real
// glIsEnabled, so ordinary caps still show the driver's actual state.
uint8_t RecIsEnabled(uint32_t cap) {
  return cap == GL_TEXTURE_SHADER_NV ? textureShaderEnabled : glIsEnabled(cap);
}
void RecTexEnvi(uint32_t target, uint32_t pname, int32_t param) {
  Record("texEnvi", target, pname, param, nullptr);
}
void RecTexEnvfv(uint32_t target, uint32_t pname, const float* v) {
  Record("texEnvfv", target, pname, 0, v);
}
// glTexBumpParameterfv has no target, so its pname is stored in a and b stays 0.
void RecTexBump(uint32_t pname, const float* v) { Record("texBumpParameterfv", pname, 0, 0, v); }

// Entries follow the order of VendorGlCalls: enable, disable, isEnabled, texEnvi, texEnvfv,
// texBumpParameterfv. SetUp installs the table and TearDown restores the saved one.
const VendorGlCalls kRecorder = {RecEnable,  RecDisable,  RecIsEnabled,
                                 RecTexEnvi, RecTexEnvfv, RecTexBump};

// ---- Expected state. ----

enum Toggle { kUnchecked, kOn, kOff, kKept };  // kKept: as the state before the pass
// Marks an expected enum field that should still hold Baseline's value; ExpectEnum maps it to the
// per-field poison, for instance GL_DECAL for the environment mode.
constexpr GLenum kKeptEnum = 0xFFFFu;          // an enum the pass leaves as it was
// ExpectUnit maps kBoundNone to kPassTextureNone and kBoundKept to the poison texture Baseline
// bound on the target being checked.
constexpr int kBoundNone = -1;                 // the name with all bits set
constexpr int kBoundKept = -2;

// kGenKept expects the generation that Baseline set: all three coordinates on or off with the
// baseline, mode GL_OBJECT_LINEAR.
enum Gen { kGenUnchecked, kGenOff, kGenSphere, kGenReflect, kGenKept };
// Each value except kMatUnchecked selects one expected texture matrix in ExpectUnit; kMatKept
// expects Baseline's Scale2.
enum Matrix { kMatUnchecked, kMatIdentity, kMatSphereTurn, kMatCubeTurn, kMatHalf, kMatKept };

// What one texture unit should hold after a pass. Zero fields are not checked.
struct Unit {
  // Toggles for GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP and the client GL_TEXTURE_COORD_ARRAY of the
  // unit.
  Toggle tex2d = kUnchecked, cube = kUnchecked, array = kUnchecked;
  int bound = 0;  // texture reference number whose texture is bound (on the cube target when
                  // cube is kOn), or kBoundNone / kBoundKept
  GLenum envMode = 0, rgb = 0, src[3] = {0, 0, 0}, operand2 = 0;
  GLenum alpha = 0, alphaSrc[2] = {0, 0};
  GLenum wrap = 0;
  // Index into the fixture's coordSets; the pointer check is made only for 0 to 3.
  int set = -1;  // texture-coordinate set the array points at
  Gen gen = kGenUnchecked;
  Matrix matrix = kMatUnchecked;
};

// Only the 2D target and the coordinate array are checked; every other field stays unchecked.
Unit Off() {  // units 1 to 3 switched off
  Unit u;
  u.tex2d = kOff;
  u.array = kOff;
  return u;
}
Unit Untextured0() {  // unit 0 of an untextured pass: matrix and generation left alone
  Unit u = Off();
  u.cube = kOff;
  u.gen = kGenKept;
  u.matrix = kMatKept;
  return u;
}
// Every checked field expects what Baseline left: toggles follow the baseline, bindings the poison
// textures, enums the poison values and the matrix Scale2. The sources stay 0, so they are not
// checked.
Unit Kept() {
  Unit u;
  u.tex2d = u.cube = u.array = kKept;
  u.bound = kBoundKept;
  u.envMode = u.rgb = u.alpha = u.wrap = kKeptEnum;
  u.gen = kGenKept;
  u.matrix = kMatKept;
  return u;
}
// Sources and operand 2 left at 0 are not checked, so callers give only the inputs the combiner
// uses.
Unit Combine(Unit u, GLenum rgb, GLenum s0, GLenum s1, GLenum s2 = 0, GLenum op2 = 0) {
  u.envMode = GL_COMBINE;
  u.rgb = rgb;
  u.src[0] = s0;
  u.src[1] = s1;
  u.src[2] = s2;
  u.operand2 = op2;
  return u;
}
// Unit 0 of the common sequence: `ref` on the 2D target, colour and alpha modulated.
Unit Tex0(int ref, GLenum wrap, int set) {
  // With sources 0 and 1 set, ExpectUnit also expects GL_SRC_COLOR for operands 0 and 1.
  Unit u = Combine(Unit(), GL_MODULATE, GL_PRIMARY_COLOR, GL_TEXTURE);
  u.tex2d = kOn;
  u.cube = kOff;
  u.array = kOn;
  u.bound = ref;
  u.alpha = GL_MODULATE;
  u.alphaSrc[0] = GL_PRIMARY_COLOR;
  u.alphaSrc[1] = GL_TEXTURE;
  u.wrap = wrap;
  u.set = set;
  u.gen = kGenOff;
  u.matrix = kMatIdentity;
  return u;
}
Unit Sphere0(int ref, bool turned) {
  // Set -1 skips the pointer check, because sphere-map generation replaces the coordinate array,
  // which is expected off.
  Unit u = Tex0(ref, GL_REPEAT, -1);
  u.array = kOff;
  u.gen = kGenSphere;
  u.matrix = turned ? kMatSphereTurn : kMatIdentity;
  return u;
}
// Unit 1 of the common sequence; its alpha combiner is left alone.
Unit Tex1(int ref, GLenum rgb, GLenum s0, GLenum s1, GLenum wrap, int set, GLenum s2 = 0,
          GLenum op2 = 0) {
  // Unit 1 leaves the cube target and texture generation as Baseline set them, so both are
  // expected kept.
  Unit u = Combine(Unit(), rgb, s0, s1, s2, op2);
  u.tex2d = kOn;
  u.cube = kKept;
  u.array = kOn;
  u.bound = ref;
  u.alpha = u.alphaSrc[0] = u.alphaSrc[1] = kKeptEnum;
  u.wrap = wrap;
  u.set = set;
  u.gen = kGenKept;
  u.matrix = kMatIdentity;
  return u;
}
// Turns off the alpha-combiner check, expecting Baseline's GL_SUBTRACT and GL_CONSTANT sources.
Unit AlphaKept(Unit u) {
  u.alpha = u.alphaSrc[0] = u.alphaSrc[1] = kKeptEnum;
  return u;
}

// Slot ids: 1 is the light for the lit kinds (slot 0) and texture reference 1 otherwise, as they
// live in separate pools; references 1 and 3 name image textures, 2 a texture-graph node, 4 a
// cube map.
struct Row {
  // kind is the pass kind under test and slots are the four slot ids handed to Pass; cull, depth,
  // normalize and lighting are the expected global toggles.
  uint32_t kind;
  uint32_t slots[4];
  Toggle cull, depth, normalize, lighting;
  // True when the current colour's alpha should be parameter 3 (0.125), false when it should be
  // 1.0.
  bool alphaFromParam;
  GLenum blendSource, blendDest;
  GLenum polygonMode;
  Unit units[4];
};

// Short names keep the columns of the state table aligned.
constexpr GLenum SA = GL_SRC_ALPHA, OMSA = GL_ONE_MINUS_SRC_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO,
                 REP = GL_REPEAT, EDGE = GL_CLAMP_TO_EDGE, PRI = GL_PRIMARY_COLOR, TEX = GL_TEXTURE,
                 PREV = GL_PREVIOUS, FILL = GL_FILL, LINE = GL_LINE, KEPT = kKeptEnum;

// Returns one row per pass kind, 0 to 30 in kind order; the test checks that the count equals
// kPassKinds.
std::vector<Row> StateRows() {
  // The two interpolations differ only in operand 2: the colour or the alpha of the primary colour
  // weighs texture 2 against the previous unit.
  const Unit interpolateColor = Tex1(2, GL_INTERPOLATE, TEX, PREV, REP, 1, PRI, GL_SRC_COLOR);
  const Unit interpolateAlpha = Tex1(2, GL_INTERPOLATE, TEX, PREV, REP, 1, PRI, SA);
  // For kind 26: a clamped texture whose alpha replaces the colour's; alpha source 1 is set to 0
  // so it is not checked.
  Unit clampedAlpha0 = Tex0(1, EDGE, 0);
  clampedAlpha0.alpha = GL_REPLACE;
  clampedAlpha0.alphaSrc[0] = TEX;
  clampedAlpha0.alphaSrc[1] = 0;
  Unit clampedInterpolate1 = interpolateAlpha;
  clampedInterpolate1.wrap = EDGE;

  // For kind 22: because cube is kOn, ExpectUnit reads the cube-map binding, expecting reference
  // 4. The unit uses reflection-map generation on S, T and R and the two-axis turn.
  Unit cube0 = Tex0(4, REP, -1);
  cube0.tex2d = kOff;
  cube0.cube = kOn;
  cube0.array = kOff;
  cube0.gen = kGenReflect;
  cube0.matrix = kMatCubeTurn;

  // Four units of one texture (23): the cube target and unit 0's alpha are not touched, nor the
  // matrices of units 2 and 3.
  Unit add4[4];
  add4[0] = AlphaKept(Tex0(1, REP, 0));
  add4[0].cube = kKept;
  // Units 1 to 3 each add texture 1 onto the previous result, each reading the coordinate set
  // equal to its unit index.
  for (int u = 1; u < 4; ++u) add4[u] = Tex1(1, GL_ADD, TEX, PREV, REP, u);
  add4[2].matrix = add4[3].matrix = kMatKept;

  // Three-unit bump map (18, 19): vector map 2, normal map 3, base texture 1.
  Unit vector0 = AlphaKept(Combine(Sphere0(2, false), GL_MODULATE, TEX, PRI));
  // The vector map keeps its coordinate array on set 0 while sphere-map generation is also
  // enabled.
  vector0.array = kOn;
  vector0.set = 0;
  Unit normal1 = Tex1(3, GL_DOT3_RGB, TEX, PREV, REP, 1);
  Unit base2 = Tex1(1, GL_ADD, TEX, PRI, REP, 1, PREV, GL_SRC_COLOR);
  // Kind 18 combines with the four-input NV mode, so the environment mode is GL_COMBINE4_NV rather
  // than GL_COMBINE.
  base2.envMode = GL_COMBINE4_NV;
  base2.matrix = kMatKept;
  // Kind 19 takes the ATI modulate-add combiner in place of the NV four-input one.
  Unit baseAti2 = Tex1(1, GL_MODULATE_ADD_ATI, TEX, PREV, REP, 1, PRI, GL_SRC_COLOR);
  baseAti2.matrix = kMatKept;

  // EMBM (27, 28): bump map 1 on unit 0, environment 2 on unit 1 with the coordinates the caller
  // supplies, unit 2 the ATI bump unit.
  Unit bump0 = AlphaKept(Combine(Tex0(1, REP, 0), GL_REPLACE, TEX, kKeptEnum));
  bump0.cube = kKept;
  bump0.matrix = kMatKept;
  // Kind 28 also leaves the mode, the combine function and source 0 as Baseline set them.
  Unit shaderBump0 = bump0;
  shaderBump0.envMode = shaderBump0.rgb = shaderBump0.src[0] = kKeptEnum;
  // The environment map wraps with GL_CLAMP, uses no checked array set, has generation off and a
  // texture matrix that shifts s and t by a half.
  Unit env1 = Tex1(2, GL_MODULATE, PRI, TEX, GL_CLAMP, -1);
  env1.alpha = GL_MODULATE;
  env1.alphaSrc[0] = PRI;
  env1.alphaSrc[1] = TEX;
  env1.gen = kGenOff;
  env1.matrix = kMatHalf;
  // The combine function and sources are 0, so only the mode is read back.
  Unit atiBump2 = Tex1(1, 0, 0, 0, REP, 0);  // its combiner goes through the vendor calls
  atiBump2.envMode = GL_COMBINE;
  atiBump2.matrix = kMatKept;

  // Shared units for the rows: unit 0 of an untextured pass, a switched-off unit, an untouched
  // unit, and the common first and additive second texture.
  const Unit u0 = Untextured0(), off = Off(), kept = Kept();
  const Unit tex0 = Tex0(1, REP, 0), add1 = Tex1(1, GL_ADD, TEX, PREV, REP, 1);
  // clang-format off
  return {
    // kind slots         C     D     N     light a(p)   blend       polygon  units 0 to 3
    {0,  {},           kOn,  kOn,  kOff, kOff, true,  SA,  OMSA, FILL,  {u0, off, off, off}},
    {1,  {1},          kOn,  kOn,  kOn,  kOn,  true,  SA,  OMSA, FILL,  {u0, off, off, off}},
    {2,  {1},          kOn,  kOn,  kOff, kOff, true,  SA,  OMSA, FILL,  {tex0, off, off, off}},
    {3,  {1, 2},       kOn,  kOn,  kOn,  kOn,  true,  SA,  OMSA, FILL,  {Tex0(2, REP, 0), off, off, off}},
    {4,  {1},          kOn,  kOn,  kOff, kOff, true,  SA,  OMSA, FILL,  {Sphere0(1, true), off, off, off}},
    {5,  {1, 2},       kOn,  kOn,  kOn,  kOn,  true,  SA,  OMSA, FILL,  {Sphere0(2, false), off, off, off}},
    {6,  {1, 2},       kOn,  kOn,  kOff, kOff, true,  SA,  OMSA, FILL,
         {tex0, Tex1(2, GL_MODULATE, PREV, TEX, REP, 1), off, off}},
    {7,  {1},          kOn,  kOn,  kOff, kOff, true,  SA,  OMSA, FILL,  {Tex0(1, EDGE, 0), off, off, off}},
    {8,  {1},          kOff, kOn,  kOff, kOff, true,  ONE, ONE,  FILL,  {Tex0(1, EDGE, 0), off, off, off}},
    {9,  {1, 2, 3},    kOn,  kOn,  kOn,  kOn,  true,  ONE, ONE,  FILL,
         {Sphere0(2, false), Tex1(3, GL_DOT3_RGB, TEX, PREV, REP, 1), off, off}},
    {10, {1},          kOn,  kOn,  kOff, kOff, false, SA,  OMSA, FILL,  {Tex0(1, EDGE, 0), off, off, off}},
    {11, {1},          kOff, kOn,  kOff, kOff, true,  ONE, ONE,  FILL,  {Sphere0(1, true), off, off, off}},
    {12, {1},          kOff, kOff, kOff, kOff, false, SA,  OMSA, FILL,  {Tex0(1, EDGE, 0), off, off, off}},
    {13, {1},          kOff, kOff, kOff, kOff, true,  ONE, ONE,  FILL,  {Tex0(1, EDGE, 0), off, off, off}},
    {14, {},           kOff, kOff, kOff, kOff, true,  SA,  OMSA, FILL,  {u0, off, off, off}},
    {15, {},           kOff, kOff, kOff, kOff, false, ONE, ONE,  FILL,  {u0, off, off, off}},
    {16, {1, 2},       kOff, kOn,  kOff, kOff, true,  ONE, ONE,  FILL,  {tex0, interpolateColor, off, off}},
    {17, {},           kOff, kOn,  kOff, kOff, true,  SA,  OMSA, LINE,  {u0, off, off, off}},
    {18, {1, 2, 3, 1}, kOn,  kOn,  kOn,  kOn,  true,  SA,  OMSA, KEPT,  {vector0, normal1, base2, off}},
    {19, {1, 2, 3, 1}, kOn,  kOn,  kOn,  kOn,  true,  SA,  OMSA, KEPT,  {vector0, normal1, baseAti2, off}},
    {20, {1},          kOff, kOn,  kOff, kOff, true,  SA,  OMSA, FILL,  {Sphere0(1, true), off, off, off}},
    {21, {1},          kOff, kOn,  kOff, kOff, true,  SA,  OMSA, FILL,  {tex0, off, off, off}},
    {22, {4},          kOn,  kOn,  kOn,  kOff, true,  SA,  OMSA, FILL,  {cube0, off, off, off}},
    {23, {1},          kOff, kOff, kOff, kOff, true,  ONE, ONE,  FILL,  {add4[0], add4[1], add4[2], add4[3]}},
    {24, {1},          kOff, kOn,  kOff, kOff, true,  ONE, ONE,  FILL,  {tex0, add1, off, off}},
    {25, {1},          kOff, kOn,  kOff, kOff, true,  ONE, ONE,  FILL,
         {Tex0(1, REP, 2), Tex1(1, GL_ADD, TEX, PREV, REP, 3), off, off}},
    {26, {1, 2},       kOff, kOn,  kOff, kOff, true,  ONE, ZERO, FILL,  {clampedAlpha0, clampedInterpolate1, off, off}},
    {27, {1, 2},       kOff, kOn,  kOff, kOff, true,  SA,  OMSA, KEPT,  {bump0, env1, atiBump2, kept}},
    {28, {1, 2},       kOff, kOn,  kOff, kOff, true,  SA,  OMSA, KEPT,  {shaderBump0, env1, kept, kept}},
    {29, {1, 2},       kOff, kOff, kOff, kOff, true,  ONE, OMSA, FILL,  {tex0, interpolateAlpha, off, off}},
    {30, {1, 2},       kOff, kOff, kOff, kOff, true,  ONE, ONE,  FILL,
         {tex0, Tex1(2, GL_ADD, TEX, PREV, REP, 1), off, off}},
  };
  // clang-format on
}

// ---- Independent matrices (column-major, as OpenGL reports them). ----

using Mat = std::vector<double>;
// Matrices are flat column-major arrays of 16, matching glGetFloatv(GL_TEXTURE_MATRIX).
Mat Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
// Returns a times b, with entry (row, column c) stored at c * 4 + row; applied to a vector, b acts
// first and then a.
Mat Mul(const Mat& a, const Mat& b) {
  Mat r(16, 0.0);
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
}
// Offsets go in entries 12 to 14, the fourth column, as in column-major storage.
Mat Translate(double x, double y, double z) {
  Mat m = Identity();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}
// Rotation by `degrees` about the axis i (0 X, 1 Y, 2 Z).
Mat Rotate(double degrees, int axis) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  Mat m = Identity();
  // p and q are the other two axes in cyclic order. For Z (2) they are X and Y, giving m[0] = m[5]
  // = cos, m[1] = sin and m[4] = -sin, a counter-clockwise turn about the positive axis.
  const int p = (axis + 1) % 3, q = (axis + 2) % 3;
  m[p * 4 + p] = c;
  m[q * 4 + q] = c;
  m[p * 4 + q] = s;
  m[q * 4 + p] = -s;
  return m;
}
// Baseline loads this into every texture matrix; no pass produces it, so seeing it after a pass
// means the matrix was left alone.
Mat Scale2() {
  Mat m = Identity();
  m[0] = m[5] = m[10] = 2;
  return m;
}

// Passed to MaterialPassApply as the Y turn; the expected matrices rotate by its negative.
constexpr float kRotY = 30.0f;

// Slots of the fixture: light 1 and texture references 1 to 3 (see the state table).
constexpr uint32_t kSlotsTextured[4] = {1};
// Slot 0 is light 1 and slot 1 texture reference 1, since lights and references live in separate
// pools.
constexpr uint32_t kSlotsLitTextured[4] = {1, 1};
// Light or reference 1, then references 2, 3 and 1: vector map, normal map and base texture of the
// bump passes.
constexpr uint32_t kSlotsBump[4] = {1, 2, 3, 1};
constexpr float kRotZ = 20.0f;

// ---- The fixture: real textures, a light, four coordinate sets, and a state baseline. ----

class PassStateTest : public GlTest {
 protected:
  // Builds seven fresh pools, light 1 with fixed constants, texture references 1 to 4 and the
  // poison textures. It then points the mesh's coordinate sources at coordSets, installs the
  // recorder and resets the projection and model-view matrices.
  void SetUp() override {
    GlTest::SetUp();
    // If the base fixture failed fatally, stop here so the assertions below do not run against a
    // missing context.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(InitCosTable());
    lights = IdPoolCreate(sizeof(Light));
    texNodes = IdPoolCreate(sizeof(TexNode));
    curves = IdPoolCreate(sizeof(Curve));
    dynTextures = IdPoolCreate(sizeof(DynTex));
    images = IdPoolCreate(sizeof(ImageTexture));
    textureRefs = IdPoolCreate(sizeof(TextureRef));
    cubemaps = IdPoolCreate(sizeof(Cubemap));

    Light* light = IdPoolGetAs<Light>(IdPoolAdd(lights), lights);
    memset(light, 0, sizeof *light);
    const float values[3][3] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {1.0f, 2.0f, 3.0f}};
    // The light's values are stored as raw float bits; copying them in keeps each one a constant
    // while no curve bit is set.
    memcpy(light->ambient, values[0], sizeof light->ambient);
    memcpy(light->diffuse, values[1], sizeof light->diffuse);
    memcpy(light->position, values[2], sizeof light->position);

    // Reference 1: an image texture; 2: a texture-graph node; 3: an image texture; 4: a cube map.
    names[1] = AddImage(255, 0, 0);
    AddRef(kTextureRefImage, 1);
    TexNode* node = IdPoolGetAs<TexNode>(IdPoolAdd(texNodes), texNodes);
    memset(node, 0, sizeof *node);
    node->glTexture = names[2] = Texture2D(0, 255, 0);
    AddRef(kTextureRefTexNode, 1);
    names[3] = AddImage(0, 0, 255);
    AddRef(kTextureRefImage, 2);
    Cubemap* cube = IdPoolGetAs<Cubemap>(IdPoolAdd(cubemaps), cubemaps);
    memset(cube, 0, sizeof *cube);
    cube->glTexture = names[4] = TextureCube();
    AddRef(7, 1);  // any type above 2 names a cube map

    // Baseline binds these on every unit, so a pass that should bind its own texture but does not
    // shows up as a mismatch.
    poison2d = Texture2D(9, 9, 9);
    poisonCube = TextureCube();
    // Each unit's array pointer is compared with coordSets[set], so the four sets must stay at
    // distinct addresses.
    for (int s = 0; s < 4; ++s) meshTexCoordSources.texCoordPointers[s] = coordSets[s];

    // The engine's vendor table is saved before the recorder replaces it; TearDown puts it back
    // first.
    savedVendor = vendorGlCalls;
    vendorGlCalls = kRecorder;
    vendorCalls.clear();
    textureShaderEnabled = false;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  // Restores the vendor table, deletes every texture and pool, and resets each texture unit, from
  // 3 down to 0 so that unit 0 ends selected.
  void TearDown() override {
    vendorGlCalls = savedVendor;
    for (GLuint name : {names[1], names[2], names[3], names[4], poison2d, poisonCube})
      glDeleteTextures(1, &name);
    // Each animated texture owns a GL texture and a calloc'd state block from AddAnimated; ids run
    // from 1 to count.
    for (uint32_t p = 1; dynTextures && p <= dynTextures->count; ++p) {
      DynTex* d = static_cast<DynTex*>(IdPoolGetAt(p, dynTextures));
      glDeleteTextures(1, &d->glTexture);
      free(d->state);
    }
    for (IdPool* pool : {lights, texNodes, curves, dynTextures, images, textureRefs, cubemaps})
      IdPoolDestroy(pool);
    // Clears the pointers into this fixture's coordSets so that nothing outside the fixture keeps
    // them.
    meshTexCoordSources = {};
    // Leave the shared context as the next test expects it.
    for (int u = 3; u >= 0; --u) {
      TextureUnitSelect(u);
      glDisable(GL_TEXTURE_2D);
      glDisable(GL_TEXTURE_CUBE_MAP);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      glDisable(GL_TEXTURE_GEN_S);
      glDisable(GL_TEXTURE_GEN_T);
      glDisable(GL_TEXTURE_GEN_R);
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
    }
    glMatrixMode(GL_MODELVIEW);
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
  }

  // A 2 by 2 RGBA texture of one colour with nearest filtering, so it is complete without mipmaps;
  // the 2D binding is cleared afterwards.
  static GLuint Texture2D(uint8_t r, uint8_t g, uint8_t b) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const uint8_t texels[4 * 4] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
  }
  // A cube map with one 1 by 1 texel on each of the six faces and nearest minification, so it is
  // complete without mipmaps.
  static GLuint TextureCube() {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    const uint8_t texel[4] = {50, 60, 70, 255};
    for (int f = 0; f < 6; ++f)
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA, 1, 1, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    return name;
  }
  // Adds an image to the images pool, gives it a fresh one-colour texture and returns the GL name
  // for the names table.
  GLuint AddImage(uint8_t r, uint8_t g, uint8_t b) {
    ImageTexture* image = IdPoolGetAs<ImageTexture>(IdPoolAdd(images), images);
    memset(image, 0, sizeof *image);
    image->glTexture = Texture2D(r, g, b);
    return image->glTexture;
  }
  // Returns the new reference's id, the value a pass slot holds to name it.
  uint32_t AddRef(uint8_t type, uint32_t id) {
    uint32_t refId = IdPoolAdd(textureRefs);
    TextureRef* ref = IdPoolGetAs<TextureRef>(refId, textureRefs);
    ref->type = type;
    ref->id = id;
    return refId;
  }

  // The curve tests expect its value to be slope times the draw time: 100 / 128 = 0.78125 and 100
  // / 32 = 3.125.
  uint32_t LinearCurve(float slope) { return PoolAddLinearCurve(curves, slope); }

  // Every feature flag the passes test is on with four units; buffer objects stay off unless a
  // test sets them.
  static GlCaps FullCaps() {
    GlCaps caps = {};
    caps.dot3 = 1;
    caps.textureUnits = 4;
    caps.nvCombine4 = 1;
    caps.atiCombine3 = 1;
    caps.cubemap = 1;
    return caps;
  }

  // Colour (0.25, 0.5, 0.75), alpha 0.125, second number 3.0 (line width, rotation switch).
  static MaterialPass Pass(uint32_t kind, const uint32_t* slots) {
    // Zeroing also clears curveBits, so every parameter is read as a raw float constant.
    MaterialPass pass = {};
    pass.kind = kind;
    const float params[5] = {0.25f, 0.5f, 0.75f, 0.125f, 3.0f};
    memcpy(pass.params, params, sizeof params);
    for (int s = 0; s < 4; ++s) pass.slots[s] = slots[s];
    return pass;
  }

  // Hands all seven pools, the draw time (100 by default) and the fixed turns kRotY and kRotZ to
  // the pass.
  void Apply(const MaterialPass& pass, const GlCaps& caps, uint32_t time = 100) {
    MaterialPassApply(&pass, lights, texNodes, curves, dynTextures, images, textureRefs, cubemaps,
                      time, kRotY, kRotZ, &caps);
  }

  static void Set(GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); }

  // Every piece of state a pass may set, set to something no pass sets; booleans all on or all
  // off, so that both a missing enable and a missing disable show.
  void Baseline(bool on) {
    for (GLenum cap : {GL_CULL_FACE, GL_DEPTH_TEST, GL_NORMALIZE, GL_LIGHTING}) Set(cap, on);
    glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    glColor4f(0.9f, 0.9f, 0.9f, 0.9f);
    glLineWidth(1.0f);
    for (int u = 0; u < 4; ++u) {
      TextureUnitSelect(u);
      for (GLenum cap : {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T,
                         GL_TEXTURE_GEN_R})
        Set(cap, on);
      // The coordinate pointer goes to poisonCoords, so a unit whose array the pass does not point
      // at a set fails the pointer check.
      on ? glEnableClientState(GL_TEXTURE_COORD_ARRAY)
         : glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 0, poisonCoords);
      glBindTexture(GL_TEXTURE_CUBE_MAP, poisonCube);
      glBindTexture(GL_TEXTURE_2D, poison2d);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_SUBTRACT);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_SUBTRACT);
      // Sources become GL_CONSTANT and operand 2 GL_ONE_MINUS_SRC_COLOR, the values ExpectEnum
      // expects for kept fields.
      for (GLenum source :
           {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB, GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA})
        glTexEnvi(GL_TEXTURE_ENV, source, GL_CONSTANT);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_ONE_MINUS_SRC_COLOR);
      for (GLenum coord : {GL_S, GL_T, GL_R})
        glTexGeni(coord, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
      glMatrixMode(GL_TEXTURE);
      glLoadMatrixd(Scale2().data());
    }
    glMatrixMode(GL_MODELVIEW);
    // Wrap is per-texture state, so it is set on each 2D texture a pass may bind; the loop ends
    // with poison2d bound on unit 3.
    for (GLuint name : {names[1], names[2], names[3], poison2d}) {
      glBindTexture(GL_TEXTURE_2D, name);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    }
    // Unit 0 ends active with the poison texture bound, which is what the kept checks expect.
    TextureUnitSelect(0);
    glBindTexture(GL_TEXTURE_2D, poison2d);
  }

  static void ExpectToggle(GLenum cap, Toggle t, bool baselineOn, const std::string& where) {
    if (t == kUnchecked) return;
    // kKept expects the baseline's setting, so one row is checked both ways across the two
    // baselines.
    const bool expected = t == kOn || (t == kKept && baselineOn);
    EXPECT_EQ(glIsEnabled(cap) == GL_TRUE, expected) << where;
  }
  static GLint Env(GLenum pname) {
    GLint value = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, pname, &value);
    return value;
  }
  // Zero means unchecked; kKeptEnum is replaced by the baseline value given in kept.
  static void ExpectEnum(GLint actual, GLenum expected, GLenum kept, const std::string& where) {
    if (expected == 0) return;
    EXPECT_EQ(static_cast<GLenum>(actual), expected == kKeptEnum ? kept : expected) << where;
  }
  static void ExpectMatrix(const Mat& expected, const std::string& where) {
    GLfloat m[16];
    // Reads the texture matrix of the active unit, within 1e-5 per entry to allow for float
    // rounding of the sines and cosines.
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-5) << where << " entry " << i;
  }

  void ExpectUnit(int u, const Unit& e, bool baselineOn, const std::string& at) {
    const std::string where = at + ", unit " + std::to_string(u);
    // Both the server and the client unit are selected, so the coordinate-array toggle and pointer
    // queries refer to unit u.
    glActiveTexture(GL_TEXTURE0 + u);
    glClientActiveTexture(GL_TEXTURE0 + u);
    ExpectToggle(GL_TEXTURE_2D, e.tex2d, baselineOn, where + " 2D");
    ExpectToggle(GL_TEXTURE_CUBE_MAP, e.cube, baselineOn, where + " cube");
    ExpectToggle(GL_TEXTURE_COORD_ARRAY, e.array, baselineOn, where + " array");
    if (e.bound != 0) {
      // The binding is read from the cube target only when the cube map is expected on; otherwise
      // from the 2D target.
      const bool cube = e.cube == kOn;
      GLint bound = 0;
      glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &bound);
      const GLuint expected = e.bound == kBoundNone   ? kPassTextureNone
                              : e.bound == kBoundKept ? (cube ? poisonCube : poison2d)
                                                      : names[e.bound];
      EXPECT_EQ(static_cast<GLuint>(bound), expected) << where << " binding";
    }
    ExpectEnum(Env(GL_TEXTURE_ENV_MODE), e.envMode, GL_DECAL, where + " env mode");
    ExpectEnum(Env(GL_COMBINE_RGB), e.rgb, GL_SUBTRACT, where + " rgb");
    const GLenum sourceNames[3] = {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB};
    for (int s = 0; s < 3; ++s)
      ExpectEnum(Env(sourceNames[s]), e.src[s], GL_CONSTANT,
                 where + " source " + std::to_string(s));
    // Baseline does not set operands 0 and 1, so GL_SRC_COLOR is expected whenever source 0 is
    // checked. Operand 1 is skipped when source 1 is unchecked or kept.
    ExpectEnum(Env(GL_OPERAND0_RGB), e.src[0] ? GL_SRC_COLOR : 0, 0, where + " operand 0");
    ExpectEnum(Env(GL_OPERAND1_RGB), e.src[1] && e.src[1] != kKeptEnum ? GL_SRC_COLOR : 0, 0,
               where + " operand 1");
    ExpectEnum(Env(GL_OPERAND2_RGB), e.operand2, GL_ONE_MINUS_SRC_COLOR, where + " operand 2");
    ExpectEnum(Env(GL_COMBINE_ALPHA), e.alpha, GL_SUBTRACT, where + " alpha");
    ExpectEnum(Env(GL_SOURCE0_ALPHA), e.alphaSrc[0], GL_CONSTANT, where + " alpha source 0");
    ExpectEnum(Env(GL_SOURCE1_ALPHA), e.alphaSrc[1], GL_CONSTANT, where + " alpha source 1");
    // Wrap is read from the texture bound to the 2D target on this unit; a kept wrap expects
    // GL_MIRRORED_REPEAT from Baseline.
    if (e.wrap != 0) {
      GLint s = 0, t = 0;
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
      ExpectEnum(s, e.wrap, GL_MIRRORED_REPEAT, where + " wrap s");
      ExpectEnum(t, e.wrap, GL_MIRRORED_REPEAT, where + " wrap t");
    }
    if (e.set >= 0) {
      void* pointer = nullptr;
      glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
      // Pointer identity tells the sets apart, since all four hold the same coordinates.
      EXPECT_EQ(pointer, coordSets[e.set]) << where << " coordinate set";
    }
    if (e.gen != kGenUnchecked) {
      const bool kept = e.gen == kGenKept;
      // R is on only for reflection mapping or when kept from an all-on baseline; S and T are also
      // on for sphere mapping.
      const bool r = e.gen == kGenReflect || (kept && baselineOn);
      const bool st = e.gen == kGenSphere || r || (kept && baselineOn);
      EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_S) == GL_TRUE, st) << where << " gen S";
      EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_T) == GL_TRUE, st) << where << " gen T";
      EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_R) == GL_TRUE, r) << where << " gen R";
      GLint modeS = 0, modeR = 0;
      glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &modeS);
      glGetTexGeniv(GL_R, GL_TEXTURE_GEN_MODE, &modeR);
      // For kGenOff the expected mode is the value just read, so the mode is not checked.
      const GLint expectedS = e.gen == kGenSphere    ? GL_SPHERE_MAP
                              : e.gen == kGenReflect ? GL_REFLECTION_MAP
                              : kept                 ? GL_OBJECT_LINEAR
                                                     : modeS;
      EXPECT_EQ(modeS, expectedS) << where << " gen mode S";
      const GLint expectedR = e.gen == kGenReflect ? GL_REFLECTION_MAP
                              : kept               ? GL_OBJECT_LINEAR
                                                   : modeR;
      EXPECT_EQ(modeR, expectedR) << where << " gen mode R";
    }
    switch (e.matrix) {
      case kMatIdentity:
        ExpectMatrix(Identity(), where + " matrix");
        break;
      case kMatSphereTurn:
        // Turns coordinates by -kRotY about the texture centre: the centre (0.5, 0.5) is shifted
        // to the origin, rotated and shifted back, so it maps to itself.
        ExpectMatrix(Mul(Mul(Translate(0.5, 0.5, 0), Rotate(-kRotY, 2)), Translate(-0.5, -0.5, 0)),
                     where + " matrix");
        break;
      case kMatCubeTurn:
        // Rotates about X by -kRotZ first and then about Y by -kRotY.
        ExpectMatrix(Mul(Rotate(-kRotY, 1), Rotate(-kRotZ, 0)), where + " matrix");
        break;
      case kMatHalf:
        // Shifts s and t by a half and leaves r and q unchanged.
        ExpectMatrix(Translate(0.5, 0.5, 0), where + " matrix");
        break;
      case kMatKept:
        ExpectMatrix(Scale2(), where + " matrix");
        break;
      case kMatUnchecked:
        break;
    }
  }

  // A 64 x 64 test-pattern animated texture as the loader leaves it (last render at 65535),
  // named by a new texture reference, whose id is returned.
  uint32_t AddAnimated() {
    // The first animated texture in a fresh pool gets id 1, which the tests rely on.
    const uint32_t id = IdPoolAdd(dynTextures);
    DynTex* d = IdPoolGetAs<DynTex>(id, dynTextures);
    memset(d, 0, sizeof *d);
    d->kind = 0;
    d->width = d->height = 64;
    d->bitsPerPixel = 24;
    // 65535 is the last render time the loader leaves; drawing at that time must not render again.
    d->lastUpdate = 65535;
    // One null state pointer; TearDown frees the block.
    d->state = static_cast<void**>(calloc(1, sizeof(void*)));
    glGenTextures(1, &d->glTexture);
    glBindTexture(GL_TEXTURE_2D, d->glTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    return AddRef(kTextureRefDynTex, id);
  }
  static void MarkTexture(GLuint name) {
    // Fills the whole 64 by 64 RGB texture with 77, so a texel other than 77 afterwards shows the
    // texture was rendered over.
    const std::vector<uint8_t> grey(64 * 64 * 3, 77);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 64, GL_RGB, GL_UNSIGNED_BYTE, grey.data());
  }

  // A quad over the whole viewport at depth 0, counter-clockwise, with coordinates in set 0.
  void DrawQuad() {
    // With identity matrices these positions span clip space from -1 to 1, covering the viewport;
    // only the vertex array is enabled here.
    static const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glDrawArrays(GL_QUADS, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
  }

  IdPool *lights = nullptr, *texNodes = nullptr, *curves = nullptr, *dynTextures = nullptr,
         *images = nullptr, *textureRefs = nullptr, *cubemaps = nullptr;
  // Indexed by texture reference id 1 to 4; entry 0 is unused.
  GLuint names[5] = {};
  GLuint poison2d = 0, poisonCube = 0;
  // The four sets hold the same coordinates but sit at different addresses, which is all the
  // pointer check compares.
  float coordSets[4][8] = {{0, 0, 1, 0, 1, 1, 0, 1},
                           {0, 0, 1, 0, 1, 1, 0, 1},
                           {0, 0, 1, 0, 1, 1, 0, 1},
                           {0, 0, 1, 0, 1, 1, 0, 1}};
  // The coordinate pointer Baseline gives every unit, so a pass that sets no pointer leaves this
  // one.
  float poisonCoords[8] = {};
  VendorGlCalls savedVendor = {};
};

// The whole state of every pass kind, from a baseline with everything on and one with everything
// off. Pass kinds 27 and 28 are read back as far as llvmpipe has their state; their vendor calls
// are checked in pass_bump's tests.
TEST_F(PassStateTest, EveryPassKindSetsItsState) {
  const GlCaps caps = FullCaps();
  const std::vector<Row> rows = StateRows();
  ASSERT_EQ(rows.size(), size_t{kPassKinds});
  for (const Row& row : rows) {
    for (bool baselineOn : {true, false}) {
      const std::string at =
          "pass kind " + std::to_string(row.kind) + (baselineOn ? " from all on" : " from all off");
      Baseline(baselineOn);
      const MaterialPass pass = Pass(row.kind, row.slots);
      Apply(pass, caps);
      // Any GL error raised by the pass fails the row.
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << at;

      // A pass may switch to the texture matrix, but it must return to the model-view matrix.
      GLint mode = 0;
      glGetIntegerv(GL_MATRIX_MODE, &mode);
      EXPECT_EQ(mode, GL_MODELVIEW) << at;
      ExpectToggle(GL_CULL_FACE, row.cull, baselineOn, at + " cull");
      ExpectToggle(GL_DEPTH_TEST, row.depth, baselineOn, at + " depth");
      ExpectToggle(GL_NORMALIZE, row.normalize, baselineOn, at + " normalize");
      ExpectToggle(GL_LIGHTING, row.lighting, baselineOn, at + " lighting");
      // Lit rows use GL_LIGHT1 with light 1's constants; the fourth component of position, ambient
      // and diffuse is expected to be 1.
      if (row.lighting == kOn) {
        EXPECT_TRUE(glIsEnabled(GL_LIGHT1)) << at;
        GLfloat position[4], ambient[4], diffuse[4];
        glGetLightfv(GL_LIGHT1, GL_POSITION, position);
        glGetLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
        glGetLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
        const float expected[3][4] = {{1, 2, 3, 1}, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.5f, 0.6f, 1}};
        for (int i = 0; i < 4; ++i) {
          EXPECT_FLOAT_EQ(position[i], expected[0][i]) << at;
          EXPECT_FLOAT_EQ(ambient[i], expected[1][i]) << at;
          EXPECT_FLOAT_EQ(diffuse[i], expected[2][i]) << at;
        }
      }
      // Red, green and blue come from parameters 0 to 2; alpha is parameter 3 or 1.0, as the row
      // says.
      GLfloat color[4];
      glGetFloatv(GL_CURRENT_COLOR, color);
      EXPECT_FLOAT_EQ(color[0], 0.25f) << at;
      EXPECT_FLOAT_EQ(color[1], 0.5f) << at;
      EXPECT_FLOAT_EQ(color[2], 0.75f) << at;
      EXPECT_FLOAT_EQ(color[3], row.alphaFromParam ? 0.125f : 1.0f) << at;
      GLint source = 0, dest = 0;
      glGetIntegerv(GL_BLEND_SRC, &source);
      glGetIntegerv(GL_BLEND_DST, &dest);
      EXPECT_EQ(static_cast<GLenum>(source), row.blendSource) << at;
      EXPECT_EQ(static_cast<GLenum>(dest), row.blendDest) << at;
      GLint polygon[2] = {0, 0};
      glGetIntegerv(GL_POLYGON_MODE, polygon);
      // Only the front face's mode is compared; a kept mode expects GL_POINT from Baseline.
      ExpectEnum(polygon[0], row.polygonMode, GL_POINT, at + " polygon mode");
      // The wireframe pass takes its line width from parameter 4, 3.0 in Pass.
      if (row.kind == kPassKindWireframe) {
        GLfloat width = 0;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_FLOAT_EQ(width, 3.0f) << at;
      }
      for (int u = 0; u < 4; ++u) ExpectUnit(u, row.units[u], baselineOn, at);
    }
  }
}

// An absent texture binds the name with all bits set and an absent light turns lighting off,
// whether the slot holds 0 or an id that names nothing; no pool needs to exist.
TEST_F(PassStateTest, AbsentTexturesAndLightsDrawUntexturedAndUnlit) {
  // References of each pool's type pointing at id 99, which names nothing in any pool.
  const uint32_t missingImage = AddRef(kTextureRefImage, 99);
  const uint32_t missingNode = AddRef(kTextureRefTexNode, 99);
  const uint32_t missingDyn = AddRef(kTextureRefDynTex, 99);
  // Type 200 is above 2, so it names a cube map.
  const uint32_t missingCube = AddRef(200, 99);
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t slots[4];
  } cases[] = {
      {"slot holds 0", kPassKindTexture, {0}},
      {"no such reference", kPassKindTexture, {99}},
      {"no such image", kPassKindTexture, {missingImage}},
      {"no such node", kPassKindTexture, {missingNode}},
      {"no such animated texture", kPassKindTexture, {missingDyn}},
      {"no such cube map", kPassKindTexture, {missingCube}},
      {"lit, light slot holds 0", kPassKindTextureLight, {0, 99}},
      {"lit, no such light", kPassKindTextureLight, {99, 99}},
  };
  const GlCaps caps = FullCaps();
  for (const Case& c : cases) {
    Baseline(true);
    Apply(Pass(c.kind, c.slots), caps);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << c.name;
    TextureUnitSelect(0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), kPassTextureNone) << c.name;
  }

  // Without any pool the same holds.
  Baseline(true);
  // Without any pool the light and texture cannot be found, so lighting must be off and the
  // texture absent.
  const MaterialPass lit = Pass(kPassKindTextureLight, kSlotsLitTextured);
  // All pools are null and the draw time is 5 with both turns 0.
  MaterialPassApply(&lit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 0, 0,
                    &caps);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  TextureUnitSelect(0);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), kPassTextureNone);
}

// After a textured draw, a pass whose texture is absent draws the plain colour: the previous
// texture of unit 0 is not kept.
TEST_F(PassStateTest, AbsentTextureDrawsThePlainColour) {
  const GlCaps caps = FullCaps();
  MaterialPass textured = Pass(kPassKindTexture, kSlotsTextured);
  const float opaque = 1.0f;
  // Parameters hold raw float bits; an alpha of 1 makes source-alpha blending over the black clear
  // give the colour unchanged.
  memcpy(&textured.params[3], &opaque, sizeof opaque);
  MaterialPass absent = textured;
  absent.slots[0] = 0;
  // Texture 1 is red (1, 0, 0); the colour (0.25, 0.5, 0.75) modulates it.
  const uint8_t expected[2][3] = {{64, 0, 0}, {64, 128, 191}};
  int i = 0;
  for (const MaterialPass* pass : {&textured, &absent}) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Apply(*pass, caps);
    DrawQuad();
    // Reads one pixel, well inside the quad that covers the viewport.
    const std::vector<uint8_t> pixel = ReadPixelsRgba(128, 128, 1, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixel[k], expected[i][k], 1) << "pass " << i;
    ++i;
  }
}

// The sphere-map turn of pass kinds 4, 11 and 20 is switched by the second number's raw bits,
// read as a float whatever its curve bit says.
TEST_F(PassStateTest, SphereMapTurnFollowsTheRawSecondNumber) {
  struct Case {
    const char* name;
    float constant;
    // Bit 0x08 of curve byte 0 marks parameter 4 (0x80 >> 4) as a curve.
    uint32_t curveId;  // used instead of the constant when not 0
    bool turned;
  } cases[] = {
      {"0.0", 0.0f, 0, false},
      {"-0.0", -0.0f, 0, false},
      {"1.0", 1.0f, 0, true},
      {"-2.5", -2.5f, 0, true},
      {"curve id 7 (names no curve)", 0.0f, 7, true},
  };
  const GlCaps caps = FullCaps();
  for (uint32_t kind : {kPassKindEnvMap, kPassKindAdditiveEnvMap, kPassKindEnvMapNoCull}) {
    for (const Case& c : cases) {
      MaterialPass pass = Pass(kind, kSlotsTextured);
      if (c.curveId) {
        pass.params[4] = c.curveId;
        pass.curveBits[0] |= 0x08;
      } else {
        memcpy(&pass.params[4], &c.constant, sizeof c.constant);
      }
      // From the all-off baseline, a pass that skips its texture-matrix setup leaves Scale2 and
      // fails both expectations.
      Baseline(false);
      Apply(pass, caps);
      TextureUnitSelect(0);
      ExpectMatrix(
          c.turned ? Mul(Mul(Translate(0.5, 0.5, 0), Rotate(-kRotY, 2)), Translate(-0.5, -0.5, 0))
                   : Identity(),
          std::string(c.name) + ", pass kind " + std::to_string(kind));
    }
  }
}

// Units 2 and 3 are switched off only where the driver has them.
TEST_F(PassStateTest, UnitsPastTheSecondFollowTheUnitCount) {
  // With two units the pass leaves units 2 and 3 as the all-on baseline set them; with three only
  // unit 2 is switched off.
  struct Case {
    uint8_t units;
    bool unit2Off, unit3Off;
  } cases[] = {{2, false, false}, {3, true, false}, {4, true, true}};
  for (const Case& c : cases) {
    GlCaps caps = FullCaps();
    caps.textureUnits = c.units;
    Baseline(true);
    Apply(Pass(kPassKindTexture, kSlotsTextured), caps);
    for (int u : {2, 3}) {
      const bool off = u == 2 ? c.unit2Off : c.unit3Off;
      TextureUnitSelect(u);
      // The unary plus prints the unit count as a number rather than as a character.
      EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) == GL_FALSE, off) << +c.units << " units, unit " << u;
      EXPECT_EQ(glIsEnabled(GL_TEXTURE_COORD_ARRAY) == GL_FALSE, off)
          << +c.units << " units, unit " << u;
    }
  }
}

// With buffer objects every coordinate array comes from the mesh's buffers, and the array buffer
// stays bound to the last one.
TEST_F(PassStateTest, BufferObjectsFeedEveryCoordinateArray) {
  // Each coordinate set goes into its own buffer, so the buffer a unit's array is bound to shows
  // which set it reads.
  GLuint buffers[4];
  glGenBuffersARB(4, buffers);
  for (int s = 0; s < 4; ++s) {
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffers[s]);
    glBufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof coordSets[s], coordSets[s], GL_STATIC_DRAW_ARB);
    meshTexCoordSources.texCoordBuffers[s] = buffers[s];
  }
  // The array buffer is unbound before the pass, so the binding afterwards must come from the
  // pass.
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  GlCaps caps = FullCaps();
  caps.vbo = 1;
  struct Case {
    uint32_t kind;
    int sets[4];  // per unit, -1 for a unit without an array
    // The buffer of the set used by the last unit with an array; the array buffer binding must end
    // on it.
    int last;
  } cases[] = {
      {kPassKindMultitexture, {0, 1, -1, -1}, 1},
      {kPassKindMultitextureAddSets23, {2, 3, -1, -1}, 3},
      {kPassKindMultitextureAdd4, {0, 1, 2, 3}, 3},
      {kPassKindBumpCombine4, {0, 1, 1, -1}, 1},
  };
  for (const Case& c : cases) {
    Baseline(false);
    Apply(Pass(c.kind, kSlotsBump), caps);
    for (int u = 0; u < 4; ++u) {
      if (c.sets[u] < 0) continue;
      glClientActiveTexture(GL_TEXTURE0 + u);
      GLint buffer = 0;
      glGetIntegerv(GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, &buffer);
      EXPECT_EQ(static_cast<GLuint>(buffer), buffers[c.sets[u]])
          << "pass kind " << c.kind << ", unit " << u;
    }
    GLint arrayBuffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    EXPECT_EQ(static_cast<GLuint>(arrayBuffer), buffers[c.last]) << "pass kind " << c.kind;
  }
  // Unbound before deletion so that no later test draws from deleted buffers.
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  glDeleteBuffersARB(4, buffers);
}

// An animated texture is rendered when it is drawn at a time other than its last render, once
// however many passes use it at that time. A marker written into the texture shows whether it was
// rendered again.
TEST_F(PassStateTest, AnimatedTextureRendersOncePerDrawTime) {
  const uint32_t dynRef = AddAnimated();
  // Id 1 because this is the first animated texture in the fresh pool.
  DynTex* d = IdPoolGetAs<DynTex>(1, dynTextures);
  const GlCaps caps = FullCaps();
  // Both slots name the same animated texture, so the multitexture pass uses it twice at one time.
  const uint32_t slots[4] = {dynRef, dynRef};
  const MaterialPass first = Pass(kPassKindMultitexture, slots);
  const MaterialPass second = Pass(kPassKindTexture, slots);

  struct Step {
    const char* name;
    const MaterialPass* pass;
    uint32_t time;
    bool rendered;
  } steps[] = {
      {"right after loading, at 65535", &first, 65535, false},
      {"first draw at 10, both slots", &first, 10, true},
      {"second pass at 10", &second, 10, false},
      {"another object at 10", &first, 10, false},
      {"drawn at 11", &second, 11, true},
      {"back at 10", &second, 10, true},
  };
  for (const Step& step : steps) {
    MarkTexture(d->glTexture);
    Apply(*step.pass, caps, step.time);
    EXPECT_EQ(d->lastUpdate, step.time) << step.name;
    const std::vector<uint8_t> texels = ReadTextureRgba(d->glTexture, 0);
    // The test pattern at parameters 0 has texel (0, 0) black; the marker is grey.
    EXPECT_EQ(texels[0] != 77, step.rendered) << step.name;
  }
}

// A pass kind above 30 resolves slot 0 (rendering an animated texture there) and sets nothing.
TEST_F(PassStateTest, PassKindsAbove30OnlyResolveSlot0) {
  const uint32_t dynRef = AddAnimated();
  DynTex* d = IdPoolGetAs<DynTex>(1, dynTextures);
  const GlCaps caps = FullCaps();
  // Draw times are the kind's low 16 bits: 31, 255 and 65535. At 65535 the time equals the
  // loader's last render, so nothing renders and lastUpdate still matches.
  for (uint32_t kind : {31u, 255u, 0xFFFFFFFFu}) {
    const uint32_t slots[4] = {dynRef};
    Baseline(true);
    // Unit 2 is selected first so that a pass switching the active unit would show.
    TextureUnitSelect(2);
    Apply(Pass(kind, slots), caps, kind & 0xFFFF);
    EXPECT_EQ(d->lastUpdate, kind & 0xFFFF) << kind;
    GLint polygon[2], source, unit;
    glGetIntegerv(GL_POLYGON_MODE, polygon);
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(polygon[0], GL_POINT) << kind;
    EXPECT_EQ(source, GL_DST_COLOR) << kind;
    EXPECT_EQ(unit, GL_TEXTURE2) << kind;
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    EXPECT_FLOAT_EQ(color[0], 0.9f) << kind;
    for (GLenum cap : {GL_CULL_FACE, GL_DEPTH_TEST, GL_LIGHTING, GL_TEXTURE_2D})
      EXPECT_TRUE(glIsEnabled(cap)) << kind << " cap " << cap;
  }
}

// Parameter j of a pass is a curve where bit 0x80 >> j of its first curve byte says so: the
// colour (0 to 2), the alpha (3) and the line width of the wireframe pass (4), each evaluated at
// the draw time 100. Pass kinds whose alpha is 1.0 do not read parameter 3, curve or not.
TEST_F(PassStateTest, PassValuesFollowTheirCurvesAtTheDrawTime) {
  const GlCaps caps = FullCaps();
  struct Case {
    const char* name;
    uint32_t kind;
    int curved;     // the parameter the curve drives
    float slope;    // of its curve
    float want[5];  // red, green, blue, alpha, line width
  };
  // Every curve is read at time 100: slope 1/128 gives 0.78125 and 1/32 gives 3.125. The opaque
  // kind keeps alpha 1 and leaves Baseline's line width of 1.
  const Case cases[] = {
      {"red", kPassKindWireframe, 0, 1.0f / 128, {0.78125f, 0.5f, 0.75f, 0.125f, 3}},
      {"green", kPassKindWireframe, 1, 1.0f / 128, {0.25f, 0.78125f, 0.75f, 0.125f, 3}},
      {"blue", kPassKindWireframe, 2, 1.0f / 128, {0.25f, 0.5f, 0.78125f, 0.125f, 3}},
      {"alpha", kPassKindWireframe, 3, 1.0f / 128, {0.25f, 0.5f, 0.75f, 0.78125f, 3}},
      {"line width", kPassKindWireframe, 4, 1.0f / 32, {0.25f, 0.5f, 0.75f, 0.125f, 3.125f}},
      {"alpha of a pass kind that draws opaque",
       kPassKindClampedTextureAlpha,
       3,
       1.0f / 128,
       {0.25f, 0.5f, 0.75f, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MaterialPass pass = Pass(c.kind, kSlotsTextured);
    // The curved parameter's slot holds a curve id instead of float bits.
    pass.params[c.curved] = LinearCurve(c.slope);
    // Only the curved parameter's bit is set; all other parameters stay constants.
    pass.curveBits[0] = static_cast<uint8_t>(0x80 >> c.curved);
    Baseline(false);
    Apply(pass, caps, 100);
    GLfloat colour[4], width = 0;
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glGetFloatv(GL_LINE_WIDTH, &width);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(c.want[k], colour[k]) << "colour component " << k;
    EXPECT_FLOAT_EQ(c.want[4], width);
  }
}

// Each of a light's nine values is a curve where its own bit says so: ambient red, green, blue
// 0x80, 0x40, 0x20 and diffuse 0x10, 0x08, 0x04 of byte 0; position x, y, z 0x80, 0x40, 0x20 of
// byte 1. The curve reads 0.78125 at the draw time 100; the constants are ambient (0.1, 0.2,
// 0.3), diffuse (0.4, 0.5, 0.6) and position (1, 2, 3).
TEST_F(PassStateTest, LightValuesFollowTheirCurvesAtTheDrawTime) {
  const GlCaps caps = FullCaps();
  struct Case {
    const char* name;
    uint8_t bits[2];
    int curved;  // 0..2 ambient, 3..5 diffuse, 6..8 position; -1 none
  };
  const Case cases[] = {
      {"ambient red", {0x80, 0}, 0},   {"ambient green", {0x40, 0}, 1},
      {"ambient blue", {0x20, 0}, 2},  {"diffuse red", {0x10, 0}, 3},
      {"diffuse green", {0x08, 0}, 4}, {"diffuse blue", {0x04, 0}, 5},
      {"position x", {0, 0x80}, 6},    {"position y", {0, 0x40}, 7},
      {"position z", {0, 0x20}, 8},    {"the unused bits", {0x03, 0x1F}, -1},
  };
  const float constants[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case adds a new light, so light 1 from SetUp stays unchanged and the ids grow from 2.
    const uint32_t lightId = IdPoolAdd(lights);
    Light* light = IdPoolGetAs<Light>(lightId, lights);
    ASSERT_NE(light, nullptr);
    memset(light, 0, sizeof *light);
    // The nine values are raw 32-bit words: the constants are copied in as float bits and the
    // curved one is replaced by a curve id.
    uint32_t* values[9] = {&light->ambient[0],  &light->ambient[1],  &light->ambient[2],
                           &light->diffuse[0],  &light->diffuse[1],  &light->diffuse[2],
                           &light->position[0], &light->position[1], &light->position[2]};
    for (int v = 0; v < 9; ++v) memcpy(values[v], &constants[v], sizeof(float));
    // 1/128 at time 100 gives 0.78125, the value expected for the curved entry.
    if (c.curved >= 0) *values[c.curved] = LinearCurve(1.0f / 128);
    light->curveBits[0] = c.bits[0];
    light->curveBits[1] = c.bits[1];
    const uint32_t slots[4] = {lightId};
    Baseline(false);
    glLoadIdentity();  // the light's position is taken through the model-view matrix
    Apply(Pass(kPassKindColorLight, slots), caps, 100);
    GLfloat ambient[4], diffuse[4], position[4];
    glGetLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
    glGetLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glGetLightfv(GL_LIGHT1, GL_POSITION, position);
    const GLfloat* got[9] = {&ambient[0], &ambient[1],  &ambient[2],  &diffuse[0], &diffuse[1],
                             &diffuse[2], &position[0], &position[1], &position[2]};
    for (int v = 0; v < 9; ++v)
      EXPECT_FLOAT_EQ(v == c.curved ? 0.78125f : constants[v], *got[v]) << "value " << v;
    // The fourth components are expected to be 1 whether or not any value is curved.
    EXPECT_FLOAT_EQ(1.0f, ambient[3]);
    EXPECT_FLOAT_EQ(1.0f, diffuse[3]);
    EXPECT_FLOAT_EQ(1.0f, position[3]);
  }
}

// The DOT3 bump pass (kind 9) combines the normal map on unit 1 with GL_DOT3_RGB where the driver
// has the DOT3 combiner, and falls back to GL_MODULATE of the same sources where it has not.
TEST_F(PassStateTest, Dot3PassModulatesWithoutTheDot3Combiner) {
  struct Case {
    uint8_t dot3;
    GLenum function;
  };
  // The DOT3 flag selects the combine function; sources 0 and 1 and the bound normal map are the
  // same in both cases.
  for (const Case& c : {Case{1, GL_DOT3_RGB}, Case{0, GL_MODULATE}}) {
    SCOPED_TRACE(c.dot3 ? "with DOT3" : "without DOT3");
    GlCaps caps = FullCaps();
    caps.dot3 = c.dot3;
    Baseline(true);
    // Slot 2 of kSlotsBump names reference 3, the blue image texture that unit 1 should bind as
    // the normal map.
    Apply(Pass(kPassKindDot3Bump, kSlotsBump), caps);
    TextureUnitSelect(1);
    EXPECT_EQ(Env(GL_TEXTURE_ENV_MODE), GL_COMBINE);
    EXPECT_EQ(static_cast<GLenum>(Env(GL_COMBINE_RGB)), c.function);
    EXPECT_EQ(Env(GL_SOURCE0_RGB), GL_TEXTURE);
    EXPECT_EQ(Env(GL_SOURCE1_RGB), GL_PREVIOUS);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), names[3]) << "the normal map";
  }
}

}  // namespace
