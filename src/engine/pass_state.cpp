/*
 * Translates one material pass into the fixed-function OpenGL state used by the draws that follow,
 * through a table for most pass kinds and through pass_bump functions for the rest.
 * MaterialPassApply looks up how many texture slots the kind uses and where they start, and
 * resolves each slot through its TextureRef into a texture name. It then either hands those names
 * to a pass_bump function or runs CommonPassApply. CommonPassApply reads the kind's row of
 * kPassStates, sets the pass-wide switches, colour, blend and lighting, then configures unit 0 and
 * unit 1 and turns units 2 and 3 off, each step selecting its own unit first. PassTextureCounts
 * and kPassStates must agree, because tex entries beyond the count are never written: a row whose
 * unit 1 binds tex[1] needs a count of at least 2.
 */
#include "engine/pass_state.h"

#include <GL/glew.h>

#include <cstring>

#include "engine/dyntex.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/pass_bump.h"
#include "engine/pass_steps.h"
#include "engine/records.h"

// Indexed by pass kind. Kind 18 resolves three names, while kind 14 resolves none, so its tex
// array is never read.
const int32_t PassTextureCounts[kPassKinds] = {0, 0, 1, 1, 1, 1, 2, 1, 1, 2, 1, 1, 1, 1, 0, 0,
                                               2, 0, 3, 3, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
// Indexed by kind - 1. Kind 18 reads entry 17 = 1, so its three names come from slots 1, 2 and 3,
// after the Light in slot 0.
const int32_t PassFirstSlot[kPassFirstSlotCount] = {1, 0, 1, 0, 1, 0, 0, 0, 1, 0,
                                                    0, 0, 0, 0, 0, 0, 0, 1, 1};

namespace {

// How unit 0 of the common sequence takes its coordinates.
enum Unit0Mode : uint8_t {
  kUnit0Off,      // untextured: array and 2D target off
  kUnit0Array,    // a texture-coordinate set of the mesh
  kUnit0Sphere,   // sphere-map generation
  kUnit0CubeMap,  // cube-map target with reflection-map generation
};

// The colour function of unit 1 of the common sequence.
enum Unit1Mode : uint8_t {
  kUnit1Off,
  kUnit1Modulate,     // previous x texture
  kUnit1Dot3,         // texture . previous (modulate without DOT3 support)
  kUnit1Add,          // texture + previous
  kUnit1Interpolate,  // texture x colour + previous x (1 - colour)
};

// One row per pass kind of the common sequence; the rows of the pass kinds that pass_bump sets
// (18, 19, 23, 27, 28) are never read.
struct PassState {
  uint8_t cull;
  uint8_t depth;
  uint8_t normalize;
  uint8_t alphaFromParam;  // 0: the colour's alpha is 1.0 and params[3] is not read
  GLenum blendSource;
  GLenum blendDest;
  // A value of 1 takes the Light from slot 0 through PassLightSet; 0 turns lighting off.
  uint8_t lit;
  Unit0Mode unit0;
  // clamp0 and clamp1 choose GL_CLAMP_TO_EDGE instead of GL_REPEAT for the texture bound on that
  // unit.
  uint8_t clamp0;
  // set0 and set1 pick the mesh texture-coordinate set, an index into meshTexCoordSources. Kind
  // 25, for example, reads sets 2 and 3.
  uint8_t set0;
  uint8_t rotate0;       // sphere map turned against the camera when params[4] is not 0.0
  uint8_t alphaReplace;  // unit 0's alpha from the texture alone
  Unit1Mode unit1;
  uint8_t interpolateAlpha;  // unit 1 interpolates by the colour's alpha, not its colour
  uint8_t tex1;              // resolved name bound on unit 1
  uint8_t clamp1;
  uint8_t set1;
};

constexpr GLenum kSA = GL_SRC_ALPHA;
constexpr GLenum kOneMinusSA = GL_ONE_MINUS_SRC_ALPHA;

// clang-format off
const PassState kPassStates[kPassKinds] = {
    // C  D  N  a  blend                    lit unit 0          cl set rot aR unit 1         iA t1 cl set
    {1, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Off,     0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 0
    {1, 1, 1, 1, kSA,    kOneMinusSA, 1, kUnit0Off,     0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 1
    {1, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Array,   0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 2
    {1, 1, 1, 1, kSA,    kOneMinusSA, 1, kUnit0Array,   0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 3
    {1, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Sphere,  0, 0, 1, 0, kUnit1Off,         0, 1, 0, 1},  // 4
    {1, 1, 1, 1, kSA,    kOneMinusSA, 1, kUnit0Sphere,  0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 5
    {1, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Array,   0, 0, 0, 0, kUnit1Modulate,    0, 1, 0, 1},  // 6
    {1, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Array,   1, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 7
    {0, 1, 0, 1, GL_ONE, GL_ONE,      0, kUnit0Array,   1, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 8
    {1, 1, 1, 1, GL_ONE, GL_ONE,      1, kUnit0Sphere,  0, 0, 0, 0, kUnit1Dot3,        0, 1, 0, 1},  // 9
    {1, 1, 0, 0, kSA,    kOneMinusSA, 0, kUnit0Array,   1, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 10
    {0, 1, 0, 1, GL_ONE, GL_ONE,      0, kUnit0Sphere,  0, 0, 1, 0, kUnit1Off,         0, 1, 0, 1},  // 11
    {0, 0, 0, 0, kSA,    kOneMinusSA, 0, kUnit0Array,   1, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 12
    {0, 0, 0, 1, GL_ONE, GL_ONE,      0, kUnit0Array,   1, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 13
    {0, 0, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Off,     0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 14
    {0, 0, 0, 0, GL_ONE, GL_ONE,      0, kUnit0Off,     0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 15
    {0, 1, 0, 1, GL_ONE, GL_ONE,      0, kUnit0Array,   0, 0, 0, 0, kUnit1Interpolate, 0, 1, 0, 1},  // 16
    {0, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Off,     0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 17
    {},                                                                                              // 18
    {},                                                                                              // 19
    {0, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Sphere,  0, 0, 1, 0, kUnit1Off,         0, 1, 0, 1},  // 20
    {0, 1, 0, 1, kSA,    kOneMinusSA, 0, kUnit0Array,   0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 21
    {1, 1, 1, 1, kSA,    kOneMinusSA, 0, kUnit0CubeMap, 0, 0, 0, 0, kUnit1Off,         0, 1, 0, 1},  // 22
    {},                                                                                              // 23
    {0, 1, 0, 1, GL_ONE, GL_ONE,      0, kUnit0Array,   0, 0, 0, 0, kUnit1Add,         0, 0, 0, 1},  // 24
    {0, 1, 0, 1, GL_ONE, GL_ONE,      0, kUnit0Array,   0, 2, 0, 0, kUnit1Add,         0, 0, 0, 3},  // 25
    {0, 1, 0, 1, GL_ONE, GL_ZERO,     0, kUnit0Array,   1, 0, 0, 1, kUnit1Interpolate, 1, 1, 1, 1},  // 26
    {},                                                                                              // 27
    {},                                                                                              // 28
    {0, 0, 0, 1, GL_ONE, kOneMinusSA, 0, kUnit0Array,   0, 0, 0, 0, kUnit1Interpolate, 1, 1, 0, 1},  // 29
    {0, 0, 0, 1, GL_ONE, GL_ONE,      0, kUnit0Array,   0, 0, 0, 0, kUnit1Add,         0, 1, 0, 1},  // 30
};
// clang-format on

void CapabilitySet(GLenum cap, bool on) {
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
}

void TexGenSet(bool s, bool t, bool r) {
  CapabilitySet(GL_TEXTURE_GEN_S, s);
  CapabilitySet(GL_TEXTURE_GEN_T, t);
  CapabilitySet(GL_TEXTURE_GEN_R, r);
}

// The OpenGL texture that slot id `id` names at `time`. A slot holding 0, and an id whose
// reference or texture record is missing, give kPassTextureNone: the documents are trusted, but a
// dangling id must neither crash nor bind whatever texture happens to sit at a stray name.
uint32_t TextureNameResolve(uint32_t id, IdPool* texNodes, IdPool* curves, IdPool* dynTextures,
                            IdPool* images, IdPool* textureRefs, IdPool* cubemaps, uint32_t time,
                            const GlCaps* caps) {
  if (id == 0) return kPassTextureNone;
  const TextureRef* ref = IdPoolGetAs<TextureRef>(id, textureRefs);
  if (!ref) return kPassTextureNone;
  switch (ref->type) {
    case kTextureRefTexNode: {
      const TexNode* node = IdPoolGetAs<TexNode>(ref->id, texNodes);
      return node ? node->glTexture : kPassTextureNone;
    }
    case kTextureRefImage: {
      const ImageTexture* image = IdPoolGetAs<ImageTexture>(ref->id, images);
      return image ? image->glTexture : kPassTextureNone;
    }
    case kTextureRefDynTex: {
      DynTex* d = IdPoolGetAs<DynTex>(ref->id, dynTextures);
      if (!d) return kPassTextureNone;
      // Rendered at most once per distinct draw time, however many passes and objects use it.
      if (d->lastUpdate != time) {
        // lastUpdate is stamped after the render, so a second pass at the same `time` returns the
        // texture without rendering again. Times 500 then 500 render once; 500 then 501 render
        // twice.
        DynTexUpdate(ref->id, dynTextures, curves, time, caps->pbo);
        d->lastUpdate = time;
      }
      return d->glTexture;
    }
    // Any reference type other than the three named ones is looked up among the cube maps.
    default: {
      const Cubemap* cube = IdPoolGetAs<Cubemap>(ref->id, cubemaps);
      return cube ? cube->glTexture : kPassTextureNone;
    }
  }
}

void Unit0Apply(const MaterialPass* pass, const PassState& state, const uint32_t* tex,
                float cameraRotY, float cameraRotZ, const GlCaps* caps) {
  TextureUnitSelect(0);
  if (state.unit0 == kUnit0Off) {
    // The texture matrix and the generation state stay as earlier passes left them.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
    // The cube-map capability is touched only when the driver supports cube maps, since otherwise
    // it is not a valid capability.
    if (caps->cubemap) glDisable(GL_TEXTURE_CUBE_MAP);
    return;
  }
  const bool cube = state.unit0 == kUnit0CubeMap;
  // The cube-map target outranks 2D on a unit, so each branch enables one target and clears the
  // other.
  if (cube) {
    glEnable(GL_TEXTURE_CUBE_MAP);
    glDisable(GL_TEXTURE_2D);
  } else {
    if (caps->cubemap) glDisable(GL_TEXTURE_CUBE_MAP);
    glEnable(GL_TEXTURE_2D);
  }

  // Colour is primary colour x texture. alphaReplace decides whether alpha comes from the texture
  // alone or is multiplied by the colour's alpha.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PRIMARY_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
  if (state.alphaReplace) {
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
  } else {
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
  }

  // No test for none: that name holds no image and the unit draws untextured.
  glBindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, tex[0]);
  // For the cube map this touches the 2D texture of unit 0, as it always has.
  TextureWrapSet(state.clamp0 ? GL_CLAMP_TO_EDGE : GL_REPEAT);

  // Sphere-map generation covers s and t only, and r generation is cleared so that an earlier
  // cube-map pass does not leave it running.
  if (state.unit0 == kUnit0Sphere) {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    TexGenSet(true, true, false);
  } else if (cube) {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
    glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
    glEnable(GL_TEXTURE_GEN_R);
  } else {
    // Generation is turned off here because an enabled generation mode overrides the array for
    // that coordinate.
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    TexGenSet(false, false, false);
    TexCoordArraySet(state.set0, caps);
  }

  // The texture matrix is reset on every textured path, so rotations never build up across passes.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  if (state.rotate0) {
    // The switch is read as a float whatever its curve bit says, so any curve id turns it on.
    float rotate;
    memcpy(&rotate, &pass->params[4], sizeof rotate);
    if (rotate != 0.0f) {
      // Rotating about (0.5, 0.5) keeps the sphere map's centre fixed. A cameraRotY of 90 turns
      // the map by -90 degrees around its middle.
      glTranslatef(0.5f, 0.5f, 0.0f);
      glRotatef(-cameraRotY, 0.0f, 0.0f, 1.0f);
      glTranslatef(-0.5f, -0.5f, 0.0f);
    }
  } else if (cube) {
    // The reflection lookup is turned by the negated camera angles: -cameraRotY about the Y axis,
    // then -cameraRotZ about the X axis.
    glRotatef(-cameraRotY, 0.0f, 1.0f, 0.0f);
    glRotatef(-cameraRotZ, 1.0f, 0.0f, 0.0f);
  }
  glMatrixMode(GL_MODELVIEW);
}

void Unit1Apply(const PassState& state, const uint32_t* tex, const GlCaps* caps) {
  TextureUnitSelect(1);
  if (state.unit1 == kUnit1Off) {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
    return;
  }
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  // These defaults give texture + previous, which is used unchanged by kUnit1Add.
  GLenum function = GL_ADD;
  GLenum source0 = GL_TEXTURE;
  GLenum source1 = GL_PREVIOUS;
  switch (state.unit1) {
    // The operands are swapped for modulate, but the product is the same.
    case kUnit1Modulate:
      function = GL_MODULATE;
      source0 = GL_PREVIOUS;
      source1 = GL_TEXTURE;
      break;
    case kUnit1Dot3:
      // Without DOT3 support, a dot-product row degrades to plain modulation of texture and
      // previous.
      function = caps->dot3 ? GL_DOT3_RGB : GL_MODULATE;
      break;
    case kUnit1Interpolate:
      function = GL_INTERPOLATE;
      break;
    default:
      break;
  }
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, function);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, source0);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, source1);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
  // INTERPOLATE computes source0 x source2 + source1 x (1 - source2). With interpolateAlpha set
  // and a colour alpha of 0.25, the result is 25 percent texture and 75 percent previous.
  if (state.unit1 == kUnit1Interpolate) {
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB,
              state.interpolateAlpha ? GL_SRC_ALPHA : GL_SRC_COLOR);
  }
  // tex1 picks which resolved name goes on unit 1: 0 reuses unit 0's texture (kinds 24 and 25),
  // and 1 takes the second resolved slot.
  glBindTexture(GL_TEXTURE_2D, tex[state.tex1]);
  TextureWrapSet(state.clamp1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // Unit 1's texture matrix is reset on every enabled path, so no rotation from unit 0 or an
  // earlier pass applies here.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  TexCoordArraySet(state.set1, caps);
}

void UnitOff(int unit) {
  TextureUnitSelect(unit);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisable(GL_TEXTURE_2D);
}

void CommonPassApply(const MaterialPass* pass, const uint32_t* tex, IdPool* lights, IdPool* curves,
                     uint32_t time, float cameraRotY, float cameraRotZ, const GlCaps* caps) {
  // pass->kind is below kPassKinds here, because MaterialPassApply calls this only for kinds
  // inside the table.
  const PassState& state = kPassStates[pass->kind];
  // Texture shaders are switched off first, so an NV EMBM pass drawn earlier does not leave them
  // controlling the units.
  TextureShadersOff(caps);
  CapabilitySet(GL_CULL_FACE, state.cull);
  CapabilitySet(GL_DEPTH_TEST, state.depth);
  CapabilitySet(GL_NORMALIZE, state.normalize);

  // Only the wireframe kind draws lines, with the width taken from params[4]. Every other kind
  // resets to filled polygons so an earlier wireframe pass does not carry over.
  if (pass->kind == kPassKindWireframe) {
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glLineWidth(PassParamGet(pass, 4, time, curves));
  } else {
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  }

  const float red = PassParamGet(pass, 0, time, curves);
  const float green = PassParamGet(pass, 1, time, curves);
  const float blue = PassParamGet(pass, 2, time, curves);
  // Rows with alphaFromParam 0 draw with alpha 1.0; kind 10, for example, never reads params[3].
  const float alpha = state.alphaFromParam ? PassParamGet(pass, 3, time, curves) : 1.0f;
  glColor4f(red, green, blue, alpha);
  glBlendFunc(state.blendSource, state.blendDest);

  // Lit rows take slot 0's Light; a missing Light also ends with lighting off, inside
  // PassLightSet.
  if (state.lit)
    PassLightSet(pass, lights, curves, time);
  else
    glDisable(GL_LIGHTING);

  // Unit 0 is set before unit 1, and each call selects its own unit. Units 2 and 3 are turned off
  // only when caps->textureUnits counts them.
  Unit0Apply(pass, state, tex, cameraRotY, cameraRotZ, caps);
  Unit1Apply(state, tex, caps);
  if (caps->textureUnits > 2) UnitOff(2);
  if (caps->textureUnits > 3) UnitOff(3);
}

}  // namespace

void MaterialPassApply(const MaterialPass* pass, IdPool* lights, IdPool* texNodes, IdPool* curves,
                       IdPool* dynTextures, IdPool* images, IdPool* textureRefs, IdPool* cubemaps,
                       uint32_t time, float cameraRotY, float cameraRotZ, const GlCaps* caps) {
  if (!pass) return;
  const uint32_t kind = pass->kind;
  // Kinds past the table resolve one name from slot 0 and then reach the default branch, which
  // sets no state for them.
  const int count = kind < kPassKinds ? PassTextureCounts[kind] : 1;
  // For example, kind 3 reads PassFirstSlot[2] = 1 and resolves slot 1. Kind 20 is past the
  // table's 19 entries and starts at slot 0.
  const int first = (kind >= 1 && kind <= kPassFirstSlotCount) ? PassFirstSlot[kind - 1] : 0;
  // Only the first `count` entries are written, and each kind's setup reads tex only within that
  // count.
  uint32_t tex[kPassMaxTextures];
  for (int i = 0; i < count; ++i)
    tex[i] = TextureNameResolve(pass->slots[first + i], texNodes, curves, dynTextures, images,
                                textureRefs, cubemaps, time, caps);

  switch (kind) {
    case kPassKindBumpCombine4:
    case kPassKindBumpCombine3:
      PassBumpMapApply(pass, tex, lights, curves, time, caps);
      return;
    case kPassKindMultitextureAdd4:
      PassMultiAdd4Apply(pass, tex, curves, time, caps);
      return;
    case kPassKindEmbmAti:
    case kPassKindEmbmNv:
      PassEmbmApply(pass, tex, curves, time, caps);
      return;
    default:
      if (kind < kPassKinds)
        CommonPassApply(pass, tex, lights, curves, time, cameraRotY, cameraRotZ, caps);
      return;
  }
}
