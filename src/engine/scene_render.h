// Scene drawing: draws every object of one scene at one time. The frame renderer calls SceneRender
// once per timeline item that shows a scene, after it has set the projection, camera and fog. Per
// object: the visibility curve, the mesh (a generated mesh is animated first), the nine transform
// values, the manipulators that turn the one placement into a list of instances, the vertex and
// normal arrays, the texture-coordinate sources handed to the pass code (meshTexCoordSources),
// then the material's passes, each drawn once per instance. Every list, pass list and rippled copy
// is made and released within one object; nothing is kept between calls. Not reentrant (the
// texture-coordinate sources and the rippled copies are module-level). Main thread only, with the
// OpenGL context current.
#pragma once

#include <cstdint>

struct GlCaps;
struct IdPool;
struct Scene;

// Names of Scene::objectKind rows: 0 "Model", 1 "Genmesh". Vocabulary only; no code reads it.
extern const char kObjectKindNames[2][32];

// Draws `scene` at `time` (hundredths of a second). cameraRotY and cameraRotZ (degrees) are handed
// on unchanged to the pass code for its texture matrices; the pools are the document's, less the
// scene pool. On entry the model-view matrix is current and holds the camera; on return it is as
// it was, and the vertex and normal arrays are disabled. Models draw from their buffer objects
// when caps->vbo is 1 and they have them; generated meshes, and models without buffer objects,
// draw from client memory and their passes get a copy of `caps` with vbo cleared. A mesh without
// texture-coordinate sets (a SpiralDisc) hands zeros for every set, so a textured material draws
// it in the colour of its texture's corner texel. Objects whose kind, mesh or material names
// nothing, and meshes without vertex or index arrays (a generated mesh of an unknown kind), draw
// nothing.
void SceneRender(Scene* scene, IdPool* materials, IdPool* lights, IdPool* texNodes, IdPool* curves,
                 IdPool* dynTextures, IdPool* meshes, IdPool* images, IdPool* genmeshes,
                 IdPool* textureRefs, IdPool* cubemaps, uint32_t time, float cameraRotY,
                 float cameraRotZ, const GlCaps* caps);
