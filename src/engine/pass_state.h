// Pass state: turns one MaterialPass into the fixed-function OpenGL state with which scene drawing
// then draws an object's instances. Scene drawing calls MaterialPassApply once per pass of every
// object in every frame, with the context current and the camera transform in the model-view
// matrix. It first resolves the pass's texture slots through TextureRef records into OpenGL
// texture names, re-rendering an animated texture drawn at a time other than its last render, and
// then sets culling, depth test, normalisation, polygon mode, colour, blend function, light 1 and
// up to four texture units. Nothing is cached: the state is set in full for every pass. The
// bump-map, four-unit and EMBM pass kinds continue in pass_bump; the steps both of them take are in
// pass_steps. Owns nothing; main thread only.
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
