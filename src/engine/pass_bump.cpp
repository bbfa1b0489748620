/*
 * Sets up fixed-function OpenGL state for the pass kinds that need three or four texture units or
 * a vendor extension, and computes the per-vertex screen coordinates that the environment-mapped
 * bump passes read. Each Apply function first sets culling, depth test, normalisation, lighting,
 * colour and blend for the pass. It returns early with texturing off when a required texture name
 * is kPassTextureNone, and otherwise configures units from 0 upward, because each later unit's
 * combiner reads what the earlier ones produced. The helpers here and the shared steps in
 * pass_steps act on whichever unit TextureUnitSelect last made active, so each unit's settings
 * must come after its selection.
 */
#include "engine/pass_bump.h"

#include <GL/glew.h>

#include <cstdlib>

#include "engine/console.h"
#include "engine/gl_caps.h"
#include "engine/material.h"
#include "engine/pass_steps.h"

// A bump texel offset of 1.0 moves the environment lookup by 0.01 along the same axis, and the
// zero off-diagonal terms keep s and t from mixing.
const float kEmbmBumpMatrix[4] = {0.01f, 0.0f, 0.0f, 0.01f};

namespace {

// Reads params 0 to 3 as red, green, blue and alpha, each through PassParamGet at `time`.
void PassColorSet(const MaterialPass* pass, IdPool* curves, uint32_t time) {
  glColor4f(PassParamGet(pass, 0, time, curves), PassParamGet(pass, 1, time, curves),
            PassParamGet(pass, 2, time, curves), PassParamGet(pass, 3, time, curves));
}

// Turns off coordinate generation on the active unit so that the bound texture-coordinate array is
// used instead.
void TexGenOff() {
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_R);
}

// Resets the active unit's texture matrix and then restores model-view mode, which later drawing
// expects to be current.
void TextureMatrixIdentity() {
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

// Colour function of the active unit on two sources, both taken as their colour.
void CombineRgbSet(GLenum function, GLenum source0, GLenum source1) {
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, function);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, source0);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, source1);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
}

// Unit 1, 2 or 3 of pass kind 23: the texture added to what the units before it made.
void MultiAddUnitSet(int unit, uint32_t texture, const GlCaps* caps) {
  // Wrap mode is set after binding because it belongs to the bound texture object. GL_ADD with
  // GL_PREVIOUS accumulates, so after unit 3 the result is colour x tex(set 0) + tex(set 1) +
  // tex(set 2) + tex(set 3).
  TextureUnitSelect(unit);
  if (unit == 1) TextureMatrixIdentity();
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  TextureWrapSet(GL_REPEAT);
  CombineRgbSet(GL_ADD, GL_TEXTURE, GL_PREVIOUS);
  TexCoordArraySet(unit, caps);
}

}  // namespace

void PassMultiAdd4Apply(const MaterialPass* pass, const uint32_t* tex, IdPool* curves,
                        uint32_t time, const GlCaps* caps) {
  // This is an additive overlay with no culling, no depth test and no lighting, so every face adds
  // its colour even where other geometry is already drawn in front.
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_NORMALIZE);
  glDisable(GL_LIGHTING);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  TextureShadersOff(caps);
  PassColorSet(pass, curves, time);
  // With GL_ONE, GL_ONE each fragment adds to the framebuffer: a colour of 0.5 on a white texel
  // adds 0.5 to that channel from unit 0 alone.
  glBlendFunc(GL_ONE, GL_ONE);
  // Without a texture the pass draws the plain colour. No unit is reselected, so the disable acts
  // on whichever unit is active when the pass starts.
  if (tex[0] == kPassTextureNone) {
    glDisable(GL_TEXTURE_2D);
    return;
  }

  TextureUnitSelect(0);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glBindTexture(GL_TEXTURE_2D, tex[0]);
  TextureWrapSet(GL_REPEAT);
  TexCoordArraySet(0, caps);
  // Unit 0 starts the sum with primary colour x texture, so the pass colour tints only set 0's
  // contribution.
  CombineRgbSet(GL_MODULATE, GL_PRIMARY_COLOR, GL_TEXTURE);
  glEnable(GL_TEXTURE_2D);
  TexGenOff();
  TextureMatrixIdentity();

  // Every unit samples the same texture tex[0] but reads coordinate set `unit`, so four different
  // mappings of one image are summed.
  for (int unit = 1; unit < 4; ++unit) MultiAddUnitSet(unit, tex[0], caps);
}

void PassBumpMapApply(const MaterialPass* pass, const uint32_t* tex, IdPool* lights, IdPool* curves,
                      uint32_t time, const GlCaps* caps) {
  // Unlike the additive kind, this pass is culled, depth-tested and normalised, and its lighting
  // comes from PassLightSet below.
  glEnable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_NORMALIZE);
  TextureShadersOff(caps);
  // Without DOT3 combining, the pass falls back to untextured, unlit black with zero alpha on unit
  // 0, and the blend function is left as earlier state set it.
  if (!caps->dot3) {
    TextureUnitSelect(0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glColor4f(0.0f, 0.0f, 0.0f, 0.0f);
    return;
  }
  PassColorSet(pass, curves, time);
  // PassLightSet takes the Light from slot 0, which is why the texture slots of kinds 18 and 19
  // start at slot 1.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  PassLightSet(pass, lights, curves, time);
  // The vector map and the normal map are both required; the base texture tex[2] is optional.
  if (tex[0] == kPassTextureNone || tex[1] == kPassTextureNone) {
    glDisable(GL_TEXTURE_2D);
    return;
  }

  // Unit 0, the vector map, sphere-mapped: the generated coordinates replace the array's.
  TextureUnitSelect(0);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glBindTexture(GL_TEXTURE_2D, tex[0]);
  TextureWrapSet(GL_REPEAT);
  TexCoordArraySet(0, caps);
  CombineRgbSet(GL_MODULATE, GL_TEXTURE, GL_PRIMARY_COLOR);
  glEnable(GL_TEXTURE_2D);
  // The cube-map target outranks 2D on a unit, so it is cleared here whenever the driver supports
  // it.
  if (caps->cubemap) glDisable(GL_TEXTURE_CUBE_MAP);
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glEnable(GL_TEXTURE_GEN_S);
  glEnable(GL_TEXTURE_GEN_T);
  glDisable(GL_TEXTURE_GEN_R);
  TextureMatrixIdentity();

  // Unit 1, the normal map, dotted with the vector map.
  TextureUnitSelect(1);
  // The texture matrix is reset before the array is bound so that no earlier pass's texture
  // transform shifts the normal map's coordinates.
  TextureMatrixIdentity();
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, tex[1]);
  TextureWrapSet(GL_REPEAT);
  TexCoordArraySet(1, caps);
  // DOT3_RGB expands both inputs from 0..1 to -1..1 and writes their dot product to all three
  // channels. For example, texels (1, 0.5, 0.5) and (1, 0.5, 0.5) give 4 x (0.5 x 0.5) = 1.0.
  CombineRgbSet(GL_DOT3_RGB, GL_TEXTURE, GL_PREVIOUS);

  // Without a base texture only the DOT3 term is drawn. Unit 2 is turned off, and unit 3 keeps the
  // state earlier passes gave it.
  if (tex[2] == kPassTextureNone) {
    TextureUnitSelect(2);
    glDisable(GL_TEXTURE_2D);
    return;
  }
  // Unit 2, the base texture on the normal map's coordinates: texture x colour + previous.
  TextureUnitSelect(2);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, tex[2]);
  TextureWrapSet(GL_REPEAT);
  TexCoordArraySet(1, caps);
  if (pass->kind == kPassKindBumpCombine4) {
    // Four-operand form: texture x colour + previous x (alpha of a white constant).
    static const GLfloat kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // A constant alpha of 1.0 makes the fourth operand a factor of one, so the sum reduces to
    // texture x colour + previous.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE4_NV);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_ADD);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, kWhite);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE3_RGB_NV, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND3_RGB_NV, GL_SRC_ALPHA);
  } else {
    // MODULATE_ADD computes source0 x source2 + source1, which here is texture x colour +
    // previous, the same value the four-operand branch gives.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE_ADD_ATI);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
  }
  // When a fourth unit exists it is turned off, so coordinates and textures left by an earlier
  // pass do not add to this one.
  if (caps->textureUnits > 3) {
    TextureUnitSelect(3);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
  }
}

void PassEmbmApply(const MaterialPass* pass, const uint32_t* tex, IdPool* curves, uint32_t time,
                   const GlCaps* caps) {
  // Kind 28 uses NV texture shaders on two units; the other EMBM kind (27) uses the ATI bump
  // combiner on a third unit.
  const bool shader = pass->kind == kPassKindEmbmNv;
  glDisable(GL_CULL_FACE);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_NORMALIZE);
  glDisable(GL_LIGHTING);
  if (caps->nvTextureShader) vendorGlCalls.enable(GL_TEXTURE_SHADER_NV);
  PassColorSet(pass, curves, time);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Both the bump map and the environment are required; with either missing the pass draws the
  // plain colour.
  if (tex[0] == kPassTextureNone || tex[1] == kPassTextureNone) {
    glDisable(GL_TEXTURE_2D);
    return;
  }

  // Unit 0, the bump map.
  TextureUnitSelect(0);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glBindTexture(GL_TEXTURE_2D, tex[0]);
  TextureWrapSet(GL_REPEAT);
  TexCoordArraySet(0, caps);
  // In the shader form unit 0 only fetches the bump texel that offsets unit 1. In the ATI form it
  // replaces the RGB with that texel.
  if (shader) {
    vendorGlCalls.texEnvi(GL_TEXTURE_SHADER_NV, GL_SHADER_OPERATION_NV, GL_TEXTURE_2D);
  } else {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
  }
  glEnable(GL_TEXTURE_2D);
  TexGenOff();

  // Unit 1, the environment, looked up at the screen position: the caller points its array at
  // EmbmScreenCoords per instance, and the translation moves those from -0.48..0.48 to 0.02..0.98.
  TextureUnitSelect(1);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  TexGenOff();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glTranslatef(0.5f, 0.5f, 0.0f);
  glMatrixMode(GL_MODELVIEW);
  glBindTexture(GL_TEXTURE_2D, tex[1]);
  // Clamping keeps a lookup pushed past an edge by the bump offset from wrapping to the opposite
  // side of the environment.
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  if (shader) {
    // Unit 1 reads unit 0's result as a (ds, dt) offset, scales it by kEmbmBumpMatrix, and adds it
    // to its own coordinates before the lookup.
    vendorGlCalls.texEnvi(GL_TEXTURE_SHADER_NV, GL_SHADER_OPERATION_NV, GL_OFFSET_TEXTURE_2D_NV);
    vendorGlCalls.texEnvi(GL_TEXTURE_SHADER_NV, GL_PREVIOUS_TEXTURE_INPUT_NV, GL_TEXTURE0);
    vendorGlCalls.texEnvfv(GL_TEXTURE_SHADER_NV, GL_OFFSET_TEXTURE_MATRIX_NV, kEmbmBumpMatrix);
  }
  // Both forms tint the environment by the pass colour in RGB and alpha, so params[3] sets the
  // pass's opacity under the alpha blend.
  CombineRgbSet(GL_MODULATE, GL_PRIMARY_COLOR, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PRIMARY_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
  // The shader form needs no third unit, and units 2 and 3 keep the state earlier passes left them
  // in.
  if (shader) return;

  // Unit 2 of the ATI form: the bump map again, perturbing unit 1's lookup.
  TextureUnitSelect(2);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, tex[0]);
  TextureWrapSet(GL_REPEAT);
  TexCoordArraySet(0, caps);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  // On unit 2, GL_BUMP_ENVMAP_ATI makes the bump texel, scaled by kEmbmBumpMatrix, perturb the
  // coordinates of the target unit, which is named here as TEXTURE1, the environment.
  vendorGlCalls.texEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_BUMP_ENVMAP_ATI);
  vendorGlCalls.texEnvi(GL_TEXTURE_ENV, GL_BUMP_TARGET_ATI, GL_TEXTURE1);
  vendorGlCalls.texBumpParameterfv(GL_BUMP_ROT_MATRIX_ATI, kEmbmBumpMatrix);
}

float* EmbmScreenCoords(const float* positions, uint32_t count) {
  // The work array of eye-space points that a two-loop form would need is folded into one loop:
  // each point goes through both matrices in float, in the same order, with no second allocation.
  float* result = static_cast<float*>(
      malloc(count ? static_cast<size_t>(count) * 4 * sizeof(float) : sizeof(float)));
  GLfloat m[16];
  GLfloat p[16];
  // The matrices are read once per call, so the caller must load the instance's model-view matrix
  // first; the results hold only for that matrix.
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  glGetFloatv(GL_PROJECTION_MATRIX, p);
  // A zero count still allocates one float, so a null return means only that allocation failed.
  if (!result) {
    ConsolePrintf("Out of memory for the screen coordinates of %u vertices.\n", count);
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const float x = positions[3 * i];
    const float y = positions[3 * i + 1];
    const float z = positions[3 * i + 2];
    // These are column-major products: e is the point in eye space, taken with w = 1. Only
    // projection rows 0, 1 and 3 are needed for s and t.
    const float e[4] = {
        m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
        m[2] * x + m[6] * y + m[10] * z + m[14], m[3] * x + m[7] * y + m[11] * z + m[15]};
    const float cx = p[0] * e[0] + p[4] * e[1] + p[8] * e[2] + p[12] * e[3];
    const float cy = p[1] * e[0] + p[5] * e[1] + p[9] * e[2] + p[13] * e[3];
    const float cw = p[3] * e[0] + p[7] * e[1] + p[11] * e[2] + p[15] * e[3];
    // For example, clip x 0.6 with w 0.5 gives 0.6 / 1.0 = 0.6, which is clamped to 0.48 and then
    // becomes 0.98 after unit 1's translation. A w of 0 gives infinities that clamp to +-0.48, or
    // a NaN when x is also 0.
    float s = cx / (2.0f * cw);
    float t = cy / (2.0f * cw);
    // Kept off the environment's edge; comparisons leave a NaN as it is.
    if (s > 0.48f) s = 0.48f;
    if (s < -0.48f) s = -0.48f;
    if (t > 0.48f) t = 0.48f;
    if (t < -0.48f) t = -0.48f;
    // Each vertex takes a stride of four floats, with the third set to 0 and the fourth to 1.
    float* out = result + 4 * i;
    out[0] = s;
    out[1] = t;
    out[2] = 0.0f;
    out[3] = 1.0f;
  }
  return result;
}
