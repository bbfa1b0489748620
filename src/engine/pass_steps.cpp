/*
 * Holds the steps shared by the common and the special pass setups: reading a pass parameter
 * through its curve bit, selecting a texture unit, pointing it at a mesh coordinate set, setting
 * wrap mode and the light, and switching texture shaders off. Vendor-extension calls go through
 * the vendorGlCalls table of function pointers, which starts out pointing at the real OpenGL
 * calls.
 */
#include "engine/pass_steps.h"

#include <GL/glew.h>

#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/records.h"

namespace {

// Bits are numbered from the high bit of each byte, so j = 10 tests bits[1] & 0x20.
bool CurveBitSet(const uint8_t* bits, int j) { return (bits[j / 8] & (0x80 >> (j % 8))) != 0; }

void RealEnable(uint32_t cap) { glEnable(cap); }
void RealDisable(uint32_t cap) { glDisable(cap); }
uint8_t RealIsEnabled(uint32_t cap) { return glIsEnabled(cap); }
void RealTexEnvi(uint32_t target, uint32_t pname, int32_t param) {
  glTexEnvi(target, pname, param);
}
void RealTexEnvfv(uint32_t target, uint32_t pname, const float* params) {
  glTexEnvfv(target, pname, params);
}
// The one vendor call that is an extension entry point: absent unless the driver offers it.
void RealTexBumpParameterfv(uint32_t pname, const float* params) {
  if (!glTexBumpParameterfvATI) return;
  // The entry point takes a non-const pointer; it only reads the four values.
  GLfloat matrix[4] = {params[0], params[1], params[2], params[3]};
  glTexBumpParameterfvATI(pname, matrix);
}

}  // namespace

VendorGlCalls vendorGlCalls = {RealEnable,  RealDisable,  RealIsEnabled,
                               RealTexEnvi, RealTexEnvfv, RealTexBumpParameterfv};

float PassParamGet(const MaterialPass* pass, int j, uint32_t time, const IdPool* curves) {
  // params[j] is evaluated with curve bit j of the pass at the given time.
  return ParamValueGet(pass->params[j], CurveBitSet(pass->curveBits, j), time, curves);
}

void TextureShadersOff(const GlCaps* caps) {
  // isEnabled is checked first, so the disable is issued only when texture shaders are actually
  // on.
  if (caps->nvTextureShader && vendorGlCalls.isEnabled(GL_TEXTURE_SHADER_NV))
    vendorGlCalls.disable(GL_TEXTURE_SHADER_NV);
}

void TextureUnitSelect(int unit) {
  // The server and client active units change together, so glEnableClientState and
  // glTexCoordPointer that follow act on the same unit as the texture calls.
  glActiveTextureARB(GL_TEXTURE0_ARB + unit);
  glClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

void TexCoordArraySet(int set, const GlCaps* caps) {
  // With buffer objects the pointer is offset 0 into the set's buffer, which stays bound to
  // GL_ARRAY_BUFFER afterwards. Either way, coordinates are two tightly packed floats per vertex.
  if (caps->vbo == 1) {
    glBindBufferARB(GL_ARRAY_BUFFER_ARB, meshTexCoordSources.texCoordBuffers[set]);
    glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
  } else {
    glTexCoordPointer(2, GL_FLOAT, 0, meshTexCoordSources.texCoordPointers[set]);
  }
}

void TextureWrapSet(uint32_t mode) {
  // Wrap mode is state of the texture bound on the active unit, so it stays with that texture into
  // later passes.
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(mode));
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(mode));
}

void PassLightSet(const MaterialPass* pass, IdPool* lights, const IdPool* curves, uint32_t time) {
  // A slot 0 holding 0, or an id that names no Light, turns lighting off.
  const Light* light = pass->slots[0] ? IdPoolGetAs<Light>(pass->slots[0], lights) : nullptr;
  if (!light) {
    glDisable(GL_LIGHTING);
    return;
  }
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT1);
  const uint8_t* bits = light->curveBits;
  // The light's curve bits run high bit first: ambient is bits 0 to 2, diffuse bits 3 to 5 and
  // position bits 8 to 10. A w of 1 makes GL_LIGHT1 a positional light.
  const GLfloat position[4] = {ParamValueGet(light->position[0], bits[1] & 0x80, time, curves),
                               ParamValueGet(light->position[1], bits[1] & 0x40, time, curves),
                               ParamValueGet(light->position[2], bits[1] & 0x20, time, curves),
                               1.0f};
  const GLfloat ambient[4] = {ParamValueGet(light->ambient[0], bits[0] & 0x80, time, curves),
                              ParamValueGet(light->ambient[1], bits[0] & 0x40, time, curves),
                              ParamValueGet(light->ambient[2], bits[0] & 0x20, time, curves), 1.0f};
  const GLfloat diffuse[4] = {ParamValueGet(light->diffuse[0], bits[0] & 0x10, time, curves),
                              ParamValueGet(light->diffuse[1], bits[0] & 0x08, time, curves),
                              ParamValueGet(light->diffuse[2], bits[0] & 0x04, time, curves), 1.0f};
  glLightfv(GL_LIGHT1, GL_POSITION, position);
  glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
}
