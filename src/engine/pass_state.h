// Pass state: turns one MaterialPass into the fixed-function OpenGL state with which scene drawing
// then draws an object's instances. Scene drawing calls MaterialPassApply once per pass of every
// object in every frame, with the context current and the camera transform in the model-view
// matrix. It first resolves the pass's texture slots through TextureRef records into OpenGL
// texture names, re-rendering an animated texture drawn at a time other than its last render, and
// then sets culling, depth test, normalisation, polygon mode, colour, blend function, light 1 and
// up to four texture units. Nothing is cached: the state is set in full for every pass. The
// bump-map, four-unit and EMBM pass kinds continue in pass_bump. Owns nothing; main thread only.
#pragma once

#include <cstdint>

#include "engine/material.h"

struct GlCaps;
struct IdPool;

constexpr uint32_t kPassFirstSlotCount = 19;

// Texture slots used by each pass kind, and the first of them for pass kinds 1 to 19 (entry
// kind - 1; every other pass kind starts at slot 0). The first slot is 1 exactly where slot 0
// holds the pass's Light.
extern const int32_t PassTextureCounts[kPassKinds];
extern const int32_t PassFirstSlot[kPassFirstSlotCount];

// The texture name standing for an absent texture: a slot holding 0, or an id that names nothing.
// No texture object holds an image under it, so a unit it is bound to draws untextured.
constexpr uint32_t kPassTextureNone = 0xFFFFFFFFu;

// Most texture names one pass resolves (pass kinds 18 and 19).
constexpr int kPassMaxTextures = 3;

// Sets the OpenGL state of `pass` (a null pass does nothing). `time` (hundredths of a second) is
// the object's time, at which every parameter of the pass and its light is evaluated and at which
// its animated textures are rendered; cameraRotY and cameraRotZ (degrees) turn the sphere-map and
// cube-map texture matrices against the camera. Reads meshTexCoordSources for the texture
// coordinates, from buffer objects when caps->vbo is 1. Any pool may be null; an id that names
// nothing counts as absent. Leaves the model-view matrix mode current.
void MaterialPassApply(const MaterialPass* pass, IdPool* lights, IdPool* texNodes, IdPool* curves,
                       IdPool* dynTextures, IdPool* images, IdPool* textureRefs, IdPool* cubemaps,
                       uint32_t time, float cameraRotY, float cameraRotZ, const GlCaps* caps);

// Steps shared with the pass kinds of pass_bump.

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
