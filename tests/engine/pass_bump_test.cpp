/*
 * Tests the bump-mapping and environment-bump material passes in the GL context that GlTest
 * provides. SetUp swaps the engine's vendorGlCalls for recorder functions that log each vendor
 * call as text with the active texture unit, and creates the pools of images and references that
 * passes look up by slot. TearDown restores the real calls and resets every unit. The tests check
 * the GL state, a drawn pixel or the call log after MaterialPassApply. EmbmScreenCoords is checked
 * separately against the projection worked out in double precision.
 */
#include "engine/pass_bump.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/pass_state.h"
#include "engine/pass_steps.h"
#include "engine/records.h"
#include "support/gl_fixture.h"

namespace {

// ---- Vendor calls written down as text, with the active unit at the time of the call. ----

std::vector<std::string> calls;
// Holds the texture-shader enable state set by RecEnable and RecDisable, because a driver without
// texture shaders cannot report it; it carries over between the cases of one test.
bool shaderEnabled = false;

// Names only the enums the passes are expected to use; any other value prints as its decimal
// number, so a wrong enum still shows in a failed comparison.
std::string EnumName(uint32_t e) {
  switch (e) {
    case GL_TEXTURE_SHADER_NV:
      return "TEXTURE_SHADER_NV";
    case GL_SHADER_OPERATION_NV:
      return "SHADER_OPERATION_NV";
    case GL_OFFSET_TEXTURE_2D_NV:
      return "OFFSET_TEXTURE_2D_NV";
    case GL_PREVIOUS_TEXTURE_INPUT_NV:
      return "PREVIOUS_TEXTURE_INPUT_NV";
    case GL_OFFSET_TEXTURE_MATRIX_NV:
      return "OFFSET_TEXTURE_MATRIX_NV";
    case GL_TEXTURE_ENV:
      return "TEXTURE_ENV";
    case GL_COMBINE_RGB:
      return "COMBINE_RGB";
    case GL_BUMP_ENVMAP_ATI:
      return "BUMP_ENVMAP_ATI";
    case GL_BUMP_TARGET_ATI:
      return "BUMP_TARGET_ATI";
    case GL_BUMP_ROT_MATRIX_ATI:
      return "BUMP_ROT_MATRIX_ATI";
    case GL_TEXTURE0:
      return "TEXTURE0";
    case GL_TEXTURE1:
      return "TEXTURE1";
    case GL_TEXTURE_2D:
      return "TEXTURE_2D";
    default:
      return std::to_string(e);
  }
}
// The active unit counted from unit 0, so GL_TEXTURE2 prints as " @2".
std::string Unit() {
  GLint unit = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  return " @" + std::to_string(unit - GL_TEXTURE0);
}
std::string Floats(const float* v) {
  char text[64];
  // %g prints 0.01 and 0 compactly, matching expected strings such as (0.01 0 0 0.01).
  snprintf(text, sizeof text, "(%g %g %g %g)", v[0], v[1], v[2], v[3]);
  return text;
}
void RecEnable(uint32_t cap) {
  calls.push_back("enable " + EnumName(cap) + Unit());
  if (cap == GL_TEXTURE_SHADER_NV) shaderEnabled = true;
}
void RecDisable(uint32_t cap) {
  calls.push_back("disable " + EnumName(cap) + Unit());
  if (cap == GL_TEXTURE_SHADER_NV) shaderEnabled = false;
}
uint8_t RecIsEnabled(uint32_t cap) {
  // Other capabilities are answered by the real driver.
  return cap == GL_TEXTURE_SHADER_NV ? shaderEnabled : glIsEnabled(cap);
}
void RecTexEnvi(uint32_t target, uint32_t pname, int32_t param) {
  calls.push_back("texEnvi " + EnumName(target) + " " + EnumName(pname) + " " +
                  EnumName(static_cast<uint32_t>(param)) + Unit());
}
void RecTexEnvfv(uint32_t target, uint32_t pname, const float* v) {
  calls.push_back("texEnvfv " + EnumName(target) + " " + EnumName(pname) + " " + Floats(v) +
                  Unit());
}
void RecTexBump(uint32_t pname, const float* v) {
  calls.push_back("texBumpParameterfv " + EnumName(pname) + " " + Floats(v) + Unit());
}
// The order follows the VendorGlCalls fields.
const VendorGlCalls kRecorder = {RecEnable,  RecDisable,  RecIsEnabled,
                                 RecTexEnvi, RecTexEnvfv, RecTexBump};

class PassBumpTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    // Without a context nothing below can run.
    if (HasFatalFailure()) return;
    images = IdPoolCreate(sizeof(ImageTexture));
    textureRefs = IdPoolCreate(sizeof(TextureRef));
    // All four units get the same quad coordinates, so any unit a pass enables has coordinates to
    // read.
    for (int s = 0; s < 4; ++s) meshTexCoordSources.texCoordPointers[s] = coords;
    // The real calls are kept so TearDown and the real-driver test can put them back.
    saved = vendorGlCalls;
    vendorGlCalls = kRecorder;
    calls.clear();
    shaderEnabled = false;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  void TearDown() override {
    vendorGlCalls = saved;
    // Pool positions run from 1 to count, and each image owns the one GL texture name AddTexture
    // made.
    for (uint32_t p = 1; images && p <= images->count; ++p)
      glDeleteTextures(1, &static_cast<ImageTexture*>(IdPoolGetAt(p, images))->glTexture);
    IdPoolDestroy(images);
    IdPoolDestroy(textureRefs);
    meshTexCoordSources = {};
    // Units are reset from 3 down to 0, so unit 0 is left active for the next test.
    for (int u = 3; u >= 0; --u) {
      TextureUnitSelect(u);
      glDisable(GL_TEXTURE_2D);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      glDisable(GL_TEXTURE_GEN_S);
      glDisable(GL_TEXTURE_GEN_T);
      glMatrixMode(GL_TEXTURE);
      glLoadIdentity();
    }
    glMatrixMode(GL_MODELVIEW);
    // Restores blending, which the colour test turns off and on, and clears the lighting the
    // no-DOT3 test enables.
    glEnable(GL_BLEND);
    glDisable(GL_LIGHTING);
  }

  // A texture reference to a 2 x 2 image texture of one colour; returns the reference id.
  uint32_t AddTexture(uint8_t r, uint8_t g, uint8_t b) {
    ImageTexture* image = IdPoolGetAs<ImageTexture>(IdPoolAdd(images), images);
    memset(image, 0, sizeof *image);
    glGenTextures(1, &image->glTexture);
    glBindTexture(GL_TEXTURE_2D, image->glTexture);
    const uint8_t texels[12] = {r, g, b, r, g, b, r, g, b, r, g, b};
    // A row of two RGB texels is 6 bytes, not a multiple of 4, so the unpack alignment must be 1.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    // Nearest filtering with no mipmaps keeps the texture complete and samples exactly its one
    // colour.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const uint32_t refId = IdPoolAdd(textureRefs);
    TextureRef* ref = IdPoolGetAs<TextureRef>(refId, textureRefs);
    ref->type = kTextureRefImage;
    // The image just added sits at position count in its pool, and the reference names it by that.
    ref->id = images->count;
    return refId;
  }
  GLuint NameOf(uint32_t refId) {
    // Resolves the reference to its image and then to the GL name, for comparison with
    // GL_TEXTURE_BINDING_2D.
    return IdPoolGetAs<ImageTexture>(IdPoolGetAs<TextureRef>(refId, textureRefs)->id, images)
        ->glTexture;
  }

  static MaterialPass Pass(uint32_t kind, std::vector<uint32_t> slots,
                           std::vector<float> colour = {0.25f, 0.5f, 0.75f, 0.125f}) {
    MaterialPass pass = {};
    pass.kind = kind;
    // The four colour floats go into params; slots beyond those given stay 0, which the passes
    // treat as missing textures.
    memcpy(pass.params, colour.data(), 4 * sizeof(float));
    for (size_t s = 0; s < slots.size(); ++s) pass.slots[s] = slots[s];
    return pass;
  }
  void Apply(const MaterialPass& pass, const GlCaps& caps) {
    // Only the image and reference pools and the capabilities are given; every other input is null
    // or zero.
    MaterialPassApply(&pass, nullptr, nullptr, nullptr, nullptr, images, textureRefs, nullptr, 0, 0,
                      0, &caps);
  }
  static GlCaps Caps(uint8_t nvShader, uint8_t atiBump) {
    GlCaps caps = {};
    // A fixed set of four-unit capabilities; only the two vendor flags vary between tests.
    caps.dot3 = 1;
    caps.textureUnits = 4;
    caps.nvCombine4 = 1;
    caps.atiCombine3 = 1;
    caps.cubemap = 1;
    caps.nvTextureShader = nvShader;
    caps.atiEnvmapBumpmap = atiBump;
    return caps;
  }

  // Every unit on with its own texture and an environment the passes never set.
  void AllUnitsOn(GLuint texture) {
    for (int u = 0; u < 4; ++u) {
      TextureUnitSelect(u);
      glEnable(GL_TEXTURE_2D);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glBindTexture(GL_TEXTURE_2D, texture);
      // GL_DECAL is a mode these passes never set, so a unit still showing it was left alone.
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    }
  }
  struct UnitState {
    bool tex2d;
    GLint bound;
    GLint envMode;
  };
  static UnitState Read(int u) {
    TextureUnitSelect(u);
    // Read selects the unit, so callers that check the active unit must do so before reading.
    UnitState state = {glIsEnabled(GL_TEXTURE_2D) == GL_TRUE, 0, 0};
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &state.bound);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &state.envMode);
    return state;
  }
  static GLint ActiveUnit() {
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    return unit - GL_TEXTURE0;
  }

  IdPool* images = nullptr;
  IdPool* textureRefs = nullptr;
  float coords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  VendorGlCalls saved = {};
};

// Both combiner forms compute base x colour + DOT3(normal map, vector map x colour), checked
// against that sum worked out here from the texel bytes.
TEST_F(PassBumpTest, BothBumpMapFormsDrawTheSameColours) {
  const uint8_t vector[3] = {230, 128, 64}, normal[3] = {200, 160, 100}, base[3] = {100, 50, 200};
  const float colour[4] = {0.8f, 0.6f, 0.4f, 1.0f};
  const uint32_t v = AddTexture(vector[0], vector[1], vector[2]);
  const uint32_t n = AddTexture(normal[0], normal[1], normal[2]);
  const uint32_t b = AddTexture(base[0], base[1], base[2]);

  double previous[3], dot = 0;
  for (int k = 0; k < 3; ++k) {
    // The vector map times the colour is the previous stage's result.
    previous[k] = vector[k] / 255.0 * colour[k];
    // DOT3 on signed values: with these texels the sum comes to about 0.081, and four times it
    // about 0.32.
    dot += (normal[k] / 255.0 - 0.5) * (previous[k] - 0.5);
  }
  dot = std::min(1.0, std::max(0.0, 4 * dot));
  int expected[3];
  for (int k = 0; k < 3; ++k)
    expected[k] =
        static_cast<int>(std::lround(255 * std::min(1.0, base[k] / 255.0 * colour[k] + dot)));

  static const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  for (uint32_t kind : {kPassKindBumpCombine4, kPassKindBumpCombine3}) {
    const GlCaps caps = Caps(0, 0);
    // Slot 1 holds the vector map, slot 2 the normal map and slot 3 the base.
    Apply(Pass(kind, {0, v, n, b}, {colour[0], colour[1], colour[2], colour[3]}), caps);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << kind;
    glDisable(GL_BLEND);  // the fragment colour itself, not its mix with the background
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The vertex pointer is set with client unit 0 selected.
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, quad);
    // With identity matrices the quad fills the whole viewport, so pixel (100, 100) lies inside
    // it.
    glDrawArrays(GL_QUADS, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
    glEnable(GL_BLEND);
    const std::vector<uint8_t> pixel = ReadPixelsRgba(100, 100, 1, 1);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(pixel[k], expected[k], 3) << "pass kind " << kind << ", channel " << k;
  }
}

// A missing texture ends the set-up early with 2D texturing off on the unit then active; the
// units the sequence has not reached keep what they had.
TEST_F(PassBumpTest, MissingTexturesEndTheSetUpEarly) {
  const uint32_t t = AddTexture(10, 20, 30);
  // A second texture bound to every unit beforehand, so units the pass leaves alone can be told
  // apart from units it sets.
  const GLuint before = NameOf(AddTexture(1, 2, 3));
  const GLint name = static_cast<GLint>(NameOf(t));
  struct Case {
    const char* name;
    MaterialPass pass;
    int activeUnit;  // unit left active, with 2D texturing off
    int unitsSet;    // units 0 .. unitsSet - 1 hold the pass's textures
    bool unit2Off;   // the base-texture unit is switched off
  } cases[] = {
      {"four units, texture 0", Pass(kPassKindMultitextureAdd4, {0}), 3, 0, false},
      {"bump nv, vector map 0", Pass(kPassKindBumpCombine4, {0, 0, t, t}), 3, 0, false},
      {"bump ati, normal map 0", Pass(kPassKindBumpCombine3, {0, t, 0, t}), 3, 0, false},
      {"bump nv, base 0", Pass(kPassKindBumpCombine4, {0, t, t, 0}), 2, 2, true},
      {"bump ati, base 0", Pass(kPassKindBumpCombine3, {0, t, t, 0}), 2, 2, true},
      {"embm ati, bump map 0", Pass(kPassKindEmbmAti, {0, t}), 3, 0, false},
      {"embm nv, environment 0", Pass(kPassKindEmbmNv, {t, 0}), 3, 0, false},
  };
  for (const Case& c : cases) {
    // Each case starts with every unit on, bound to before, and with unit 3 active.
    AllUnitsOn(before);
    TextureUnitSelect(3);
    Apply(c.pass, Caps(1, 1));
    EXPECT_EQ(ActiveUnit(), c.activeUnit) << c.name;
    EXPECT_FALSE(Read(c.activeUnit).tex2d) << c.name;
    for (int u = 0; u < 4; ++u) {
      // The active unit was checked above and must have 2D texturing off.
      if (u == c.activeUnit) continue;
      const UnitState state = Read(u);
      if (u < c.unitsSet) {
        EXPECT_TRUE(state.tex2d) << c.name << ", unit " << u;
        EXPECT_EQ(state.bound, name) << c.name << ", unit " << u;
        EXPECT_EQ(state.envMode, GL_COMBINE) << c.name << ", unit " << u;
      } else if (!(u == 2 && c.unit2Off)) {
        EXPECT_TRUE(state.tex2d) << c.name << ", unit " << u;
        EXPECT_EQ(state.bound, static_cast<GLint>(before)) << c.name << ", unit " << u;
        EXPECT_EQ(state.envMode, GL_DECAL) << c.name << ", unit " << u;
      }
    }
  }
}

// Without DOT3 the bump-map passes draw nothing visible: unit 0 off, no lighting, colour zero.
TEST_F(PassBumpTest, BumpMapWithoutDot3DrawsBlack) {
  const uint32_t t = AddTexture(10, 20, 30);
  GlCaps caps = Caps(0, 0);
  caps.dot3 = 0;
  for (uint32_t kind : {kPassKindBumpCombine4, kPassKindBumpCombine3}) {
    // Units on and lighting enabled beforehand, so the pass itself must switch both off.
    AllUnitsOn(NameOf(t));
    glEnable(GL_LIGHTING);
    Apply(Pass(kind, {0, t, t, t}), caps);
    EXPECT_EQ(ActiveUnit(), 0) << kind;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << kind;
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << kind;
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    // All four components, alpha included, must be zero.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k], 0.0f) << kind;
  }
}

// The vendor calls of every pass kind that makes any, in order, with the unit each lands on.
TEST_F(PassBumpTest, VendorCallsOfTheEmbmPasses) {
  const uint32_t t = AddTexture(10, 20, 30);
  const std::string ati[3] = {"texEnvi TEXTURE_ENV COMBINE_RGB BUMP_ENVMAP_ATI @2",
                              "texEnvi TEXTURE_ENV BUMP_TARGET_ATI TEXTURE1 @2",
                              "texBumpParameterfv BUMP_ROT_MATRIX_ATI (0.01 0 0 0.01) @2"};
  const std::string nv[4] = {
      "texEnvi TEXTURE_SHADER_NV SHADER_OPERATION_NV TEXTURE_2D @0",
      "texEnvi TEXTURE_SHADER_NV SHADER_OPERATION_NV OFFSET_TEXTURE_2D_NV @1",
      "texEnvi TEXTURE_SHADER_NV PREVIOUS_TEXTURE_INPUT_NV TEXTURE0 @1",
      "texEnvfv TEXTURE_SHADER_NV OFFSET_TEXTURE_MATRIX_NV (0.01 0 0 0.01) @1"};
  const std::string on = "enable TEXTURE_SHADER_NV @0";
  const std::string off = "disable TEXTURE_SHADER_NV @0";
  struct Case {
    const char* name;
    uint32_t kind;
    GlCaps caps;
    std::vector<std::string> expected;
  } cases[] = {
      {"ati form", kPassKindEmbmAti, Caps(0, 1), {ati[0], ati[1], ati[2]}},
      {"ati form where texture shaders exist too",
       kPassKindEmbmAti,
       Caps(1, 1),
       {on, ati[0], ati[1], ati[2]}},
      {"nv form", kPassKindEmbmNv, Caps(1, 0), {on, nv[0], nv[1], nv[2], nv[3]}},
      {"a texture pass after it turns texture shaders off", kPassKindTexture, Caps(1, 0), {off}},
      {"and the next one finds them off", kPassKindTexture, Caps(1, 0), {}},
      {"nv form again", kPassKindEmbmNv, Caps(1, 0), {on, nv[0], nv[1], nv[2], nv[3]}},
      {"bump map pass after it", kPassKindBumpCombine4, Caps(1, 0), {off}},
      {"nv form once more", kPassKindEmbmNv, Caps(1, 0), {on, nv[0], nv[1], nv[2], nv[3]}},
      {"four-unit pass after it", kPassKindMultitextureAdd4, Caps(1, 0), {off}},
      {"no texture shaders: nothing asked", kPassKindTexture, Caps(0, 1), {}},
  };
  // The cases share state in order, since shaderEnabled carries over: a texture pass after the nv
  // form logs one disable and the next texture pass logs none.
  for (const Case& c : cases) {
    calls.clear();
    TextureUnitSelect(0);
    // Every slot holds t, so no case stops early for a missing texture.
    Apply(Pass(c.kind, {t, t, t, t}), c.caps);
    EXPECT_EQ(calls, c.expected) << c.name;
  }
}

// On a driver without the extensions the real calls must not crash: an absent bump-parameter
// entry point (made absent here whatever the driver) is skipped.
TEST_F(PassBumpTest, EmbmPassesWithTheRealCallsOnADriverWithoutThem) {
  vendorGlCalls = saved;
  const PFNGLTEXBUMPPARAMETERFVATIPROC entry = glTexBumpParameterfvATI;
  // GLEW's entry-point variable is nulled so the ATI bump-parameter call is absent whatever the
  // driver provides; it is restored below before the state is read.
  __glewTexBumpParameterfvATI = nullptr;
  const uint32_t t = AddTexture(10, 20, 30);
  for (uint32_t kind : {kPassKindEmbmAti, kPassKindEmbmNv, kPassKindTexture}) {
    Apply(Pass(kind, {t, t}), Caps(1, 1));
    // Errors from enums the driver lacks are drained so the next pass and the final checks start
    // clean.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  // The parts of the ATI form that plain OpenGL has are in place.
  Apply(Pass(kPassKindEmbmAti, {t, t}), Caps(0, 1));
  while (glGetError() != GL_NO_ERROR) {
  }
  // Put back so later tests see the driver's entry point again.
  __glewTexBumpParameterfvATI = entry;
  const UnitState bump = Read(2);
  EXPECT_TRUE(bump.tex2d);
  EXPECT_EQ(bump.bound, static_cast<GLint>(NameOf(t)));
  EXPECT_EQ(bump.envMode, GL_COMBINE);
}

// ---- EmbmScreenCoords against the same projection worked out in double precision. ----

class EmbmScreenCoordsTest : public GlTest {
 protected:
  void TearDown() override {
    // Each test loads its own matrices, so both are reset to identity after it.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
};

// A perspective of 90 degrees (near 1, far 100) and a camera turned and moved.
const double kProjection[16] = {1, 0, 0,           0,  0, 1, 0,           0,
                                0, 0, -101.0 / 99, -1, 0, 0, -200.0 / 99, 0};

TEST_F(EmbmScreenCoordsTest, HalfTheDeviceCoordinatesClampedAwayFromTheEdge) {
  const double angle = 0.3, c = std::cos(angle), s = std::sin(angle);
  // Column-major for glLoadMatrixd: a turn of 0.3 radians about y, then a move by (0.5, -0.25,
  // -6).
  const double modelview[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0.5, -0.25, -6, 1};
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(kProjection);
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(modelview);

  const std::vector<float> points = {0.0f, 0.0f,  0.0f, 1.0f, 2.0f, -1.0f,  -2.5f, 0.5f,
                                     3.0f, 40.0f, 1.0f, 0.0f, 0.3f, -30.0f, 2.0f};
  const uint32_t count = static_cast<uint32_t>(points.size() / 3);
  // Four floats come back per point: s, t, 0 and 1.
  float* result = EmbmScreenCoords(points.data(), count);
  ASSERT_NE(result, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    double e[4], clip[4];
    // The eye-space point, the modelview times (x, y, z, 1) with column-major indexing.
    for (int r = 0; r < 4; ++r)
      e[r] = modelview[r] * points[3 * i] + modelview[4 + r] * points[3 * i + 1] +
             modelview[8 + r] * points[3 * i + 2] + modelview[12 + r];
    for (int r = 0; r < 4; ++r)
      clip[r] = kProjection[r] * e[0] + kProjection[4 + r] * e[1] + kProjection[8 + r] * e[2] +
                kProjection[12 + r] * e[3];
    // Halving x / w and y / w maps the device range -1 to 1 onto -0.5 to 0.5, then the clamp keeps
    // results within 0.48 of the centre.
    const double st[2] = {std::min(0.48, std::max(-0.48, clip[0] / (2 * clip[3]))),
                          std::min(0.48, std::max(-0.48, clip[1] / (2 * clip[3])))};
    EXPECT_NEAR(result[4 * i], st[0], 1e-5) << "point " << i;
    EXPECT_NEAR(result[4 * i + 1], st[1], 1e-5) << "point " << i;
    EXPECT_EQ(result[4 * i + 2], 0.0f);
    EXPECT_EQ(result[4 * i + 3], 1.0f);
  }
  // Points 3 and 4 lie off the screen to the right and below: exactly the clamp.
  EXPECT_EQ(result[12], 0.48f);
  // result[17] is point 4's t.
  EXPECT_EQ(result[17], -0.48f);
  free(result);
}

TEST_F(EmbmScreenCoordsTest, AxisEdgeAndDegenerateDepths) {
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(kProjection);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // On the view axis; at the right edge of a 90-degree view (x = -z); on the eye plane (w = 0)
  // off the axis and on it; just inside the right edge.
  const float points[] = {0, 0, -5, 5, 0, -5, 1, -1, 0, 0, 0, 0, 4.75f, 0, -5};
  float* result = EmbmScreenCoords(points, 5);
  ASSERT_NE(result, nullptr);
  // Point 1 at x = 5, z = -5 gives w = 5 and s = 5 / (2 * 5) = 0.5, clamped to 0.48.
  const float expected[8] = {0, 0, 0, 1, 0.48f, 0, 0, 1};  // the edge is 0.5 before the clamp
  for (int i = 0; i < 8; ++i) EXPECT_EQ(result[i], expected[i]) << i;
  // Infinities, of either sign as the zero w comes out, are clamped.
  EXPECT_EQ(std::fabs(result[8]), 0.48f);
  EXPECT_EQ(std::fabs(result[9]), 0.48f);
  EXPECT_NE(result[8], result[9]);
  EXPECT_TRUE(std::isnan(result[12]));  // 0 / 0 stays NaN
  EXPECT_TRUE(std::isnan(result[13]));
  // 4.75 / (2 * 5) = 0.475.
  EXPECT_EQ(result[16], 0.475f);  // just inside the clamp
  free(result);

  // A count of 0 still returns a pointer the caller must free.
  float* none = EmbmScreenCoords(points, 0);
  EXPECT_NE(none, nullptr);
  free(none);
}

}  // namespace
