// The frame renderer: draws one frame of a document's timeline at a time. The player's frame loop
// calls TimelineRenderFrame once per frame (and the loading screen once per progress frame) with
// the document's timeline block and pools; for each of the 32 tracks the item active at that time
// is drawn as a layer: its layer mode picks the screen or a render-target texture, then its fog,
// projection and camera are set and its scene is drawn through SceneRender. The renderer keeps no
// state between frames and owns nothing; what it leaves in OpenGL (viewport, depth test, fog,
// clear colour, both matrices, light 1's position) is the caller's and the next frame's. It never
// swaps buffers. Main thread only, with the OpenGL context current.
#pragma once

#include <cstdint>

struct GlCaps;
struct IdPool;
struct TimelineBlock;

// A timeline item's layerMode. Any other value behaves as kLayerModeLink.
enum LayerMode : uint32_t {
  kLayerModeSimple = 0,               // finish a pending target; draw to the whole screen
  kLayerModeRenderToTexture = 1,      // draw into the item's image texture at its own size
  kLayerModeLink = 2,                 // draw where the previous layer drew
  kLayerModeClearDepth = 3,           // as kLayerModeSimple, clearing the depth buffer first
  kLayerModeRenderToTexture16x9 = 4,  // as kLayerModeRenderToTexture, projection aspect 1.6
  kLayerModeQuarter = 5,              // into a target of half the screen's width and height
  kLayerModeQuarterNoClean = 6,       // as kLayerModeQuarter, no clear after the target is copied
};
constexpr uint32_t kLayerModeCount = 7;

// A timeline item's fogMode. 0 or below is off; every mode above 0 is linear fog.
enum FogMode : int8_t {
  kFogModeOff = 0,
  kFogModeLinearDontCare = 1,
  kFogModeLinearFastest = 2,
  kFogModeLinearNicest = 3,
  kFogModeLinearNoCut = 4,  // GL_DONT_CARE, and the far plane is not cut at the fog end
};
constexpr uint32_t kFogModeCount = 5;

// Vocabulary tables naming the numbers the documents store; no code reads them.
struct LayerModeInfo {
  char name[52];
  uint8_t paramCount;
  char paramNames[4][32];
};
extern const LayerModeInfo kLayerModeInfo[kLayerModeCount];
extern const char kFogModeNames[kFogModeCount][32];

struct PostEffectInfo {
  char name[32];
  uint8_t paramCount;
  char paramNames[16][32];
};
extern const PostEffectInfo kPostEffectInfo[3];

// Draws the timeline at `time` (hundredths of a second) on a width x height screen and returns the
// number of scenes drawn. The pools are a document's DocumentPools in their order; the renderer
// reads scenes, materials (the fog colour), curves and images (render targets) itself and hands
// the others on to SceneRender. Of `caps` it reads npot. An empty track 0 returns 0 without any
// OpenGL call. Ids that name nothing count as absent: a scene as none (not drawn, not counted), a
// fog-colour material as white, a render-target id as no new target. A time past the last second
// the block indexes (102400 and later) finds no item, since no registered item ends there.
uint32_t TimelineRenderFrame(const TimelineBlock* block, IdPool* scenes, IdPool* materials,
                             IdPool* lights, IdPool* texNodes, IdPool* curves, IdPool* dynTextures,
                             IdPool* meshes, IdPool* images, IdPool* genmeshes, IdPool* textureRefs,
                             IdPool* cubemaps, uint32_t time, uint32_t width, uint32_t height,
                             float aspect, const GlCaps* caps);

// Loads into the current OpenGL matrix the perspective projection with a vertical field of view
// of `fov` degrees.
void SetPerspective(float fov, float aspect, float near, float far);
