// Pass steps: the pieces of OpenGL state that the common pass sequence (pass_state) and the
// bump-map, four-unit and EMBM passes (pass_bump) set the same way: a pass parameter at the object
// time, light 1, the active texture unit with its coordinate array and wrap mode, and texture
// shaders off; and the table through which the vendor-extension calls go. Called by those two
// modules while MaterialPassApply sets up a pass. Owns nothing; main thread only, with the OpenGL
// context current.
#pragma once

#include <cstdint>

struct GlCaps;
struct IdPool;
struct MaterialPass;

// The texture name standing for an absent texture: a slot holding 0, or an id that names nothing.
// No texture object holds an image under it, so a unit it is bound to draws untextured.
constexpr uint32_t kPassTextureNone = 0xFFFFFFFFu;

// Parameter j of the pass (colour 0..2, numbers 3 and 4) at `time`.
float PassParamGet(const MaterialPass* pass, int j, uint32_t time, const IdPool* curves);
// Turns texture shaders off when the driver has them and a previous EMBM pass left them on.
void TextureShadersOff(const GlCaps* caps);
// Makes texture unit `unit` (0..3) the active and the client-active unit.
void TextureUnitSelect(int unit);
// Points the selected unit's texture-coordinate array at set `set` (0..3) of the current mesh:
// its buffer object when caps->vbo is 1 (left bound as the array buffer), else its client array.
void TexCoordArraySet(int set, const GlCaps* caps);
// Wrap mode S and T of the texture bound to GL_TEXTURE_2D on the active unit.
void TextureWrapSet(uint32_t mode);
// Light 1 from the Light in slots[0] at `time` (lighting enabled), or lighting disabled when the
// slot holds 0 or names no light.
void PassLightSet(const MaterialPass* pass, IdPool* lights, const IdPool* curves, uint32_t time);

// The calls that name vendor extensions (texture shaders, bump environment mapping). They go
// through this table so that a driver without an entry point is never called through a null
// pointer, and so that tests can record them on drivers that lack the extensions. The default
// table calls OpenGL.
struct VendorGlCalls {
  void (*enable)(uint32_t cap);
  void (*disable)(uint32_t cap);
  uint8_t (*isEnabled)(uint32_t cap);
  void (*texEnvi)(uint32_t target, uint32_t pname, int32_t param);
  void (*texEnvfv)(uint32_t target, uint32_t pname, const float* params);
  void (*texBumpParameterfv)(uint32_t pname, const float* params);
};

extern VendorGlCalls vendorGlCalls;
