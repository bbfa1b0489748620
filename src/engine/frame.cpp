/*
 * Draws one frame of the timeline at `time`: on each track it finds the item that covers that
 * time, applies its layer mode, fog, clear, projection and camera, and renders its scene.
 * FrameState carries a pending render target from item to item; the next item's layer mode copies
 * the framebuffer into it with TargetFinish. Per item the order matters: LayerModeApply sets the
 * viewport and target, then FogApply sets the clear colour, and only then is the buffer cleared.
 * The return value counts the scenes drawn, and light 1 is reset at the end.
 */
#include "engine/frame.h"

#include <GL/glew.h>

#include <cmath>

#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/numeric.h"
#include "engine/records.h"
#include "engine/render_target.h"
#include "engine/scene.h"
#include "engine/scene_render.h"
#include "engine/timeline.h"

// Indexed by the layer mode value; the count says how many layer parameters the mode reads.
const LayerModeInfo kLayerModeInfo[kLayerModeCount] = {
    {"Simple render", 0, {}},
    {"Render to texture", 1, {"Texture"}},
    {"Link with previous", 0, {}},
    {"Clear Z-buffer and render", 0, {}},
    {"Render to texture, force 16:9", 1, {"Texture"}},
    {"Render to quarter screen texture", 1, {"Texture"}},
    {"Render to quarter screen texture and don't clean", 1, {"Texture"}},
};

// Indexed by the fog mode value; 0 and below mean no fog.
const char kFogModeNames[kFogModeCount][32] = {
    "Off", "Linear DONT CARE", "Linear FASTEST", "Linear NICEST", "Linear DONT CARE DONT CUT",
};

const PostEffectInfo kPostEffectInfo[3] = {
    {"Lake water", 1, {"Time"}},
    {"Centerwave water", 1, {"Time"}},
    {"Swirl", 2, {"X", "Y"}},
};

namespace {

// What one frame carries from layer to layer; cleared at the start of every frame.
struct FrameState {
  uint32_t pendingTarget;  // ImageTexture id of the target the next finish copies into
  bool targetPending;
  bool finishedTarget;    // the current item copied a pending target
  bool previousWasMode6;  // the last item to reach the clearing step had mode 6
  // Far-plane distance from FogApply for the current item; 1000 unless linear fog cuts at its end.
  float farPlane;
};

// Copies the framebuffer into the pending target. The target stays recorded as pending: a later
// render-to-texture item without a target of its own draws into it again.
void TargetFinish(FrameState* frame, IdPool* images) {
  // With nothing pending, nothing is copied and finishedTarget keeps the value the caller set.
  if (!frame->targetPending) return;
  ImageTexture* target = IdPoolGetAs<ImageTexture>(frame->pendingTarget, images);
  // A pending id that no longer resolves still counts as finished, so the clear after it still
  // happens.
  if (target) {
    glBindTexture(GL_TEXTURE_2D, target->glTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Reads the framebuffer's lower-left target-sized region; LayerModeApply set the viewport to
    // exactly that size.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, static_cast<GLsizei>(target->width),
                        static_cast<GLsizei>(target->height));
  }
  frame->finishedTarget = true;
}

// The render target named by a layer parameter: the value truncated toward zero as an id.
uint32_t TargetId(float value) {
  // Truncates toward zero: 3.9 gives 3 and -2.5 gives -2. Results outside 1..kIdPoolCapacity give
  // 0, which resolves to no target.
  const int64_t id = TruncSaturate64(value);
  return id > 0 && id <= kIdPoolCapacity ? static_cast<uint32_t>(id) : 0;
}

// Without non-power-of-two support, sizes go through RenderTargetSizeClass.
uint32_t SizeFor(uint32_t size, bool npot) { return npot ? size : RenderTargetSizeClass(size); }

void LayerModeApply(FrameState* frame, uint32_t mode, float targetParam, IdPool* images,
                    uint32_t width, uint32_t height, bool npot) {
  // Modes not listed here leave the viewport and the pending target as they are.
  switch (mode) {
    case kLayerModeSimple:
    case kLayerModeClearDepth:
      TargetFinish(frame, images);
      glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
      frame->targetPending = false;
      return;
    case kLayerModeRenderToTexture:
    case kLayerModeRenderToTexture16x9:
    case kLayerModeQuarter:
    case kLayerModeQuarterNoClean:
      break;
    default:
      return;
  }
  TargetFinish(frame, images);
  const uint32_t id = TargetId(targetParam);
  ImageTexture* target = IdPoolGetAs<ImageTexture>(id, images);
  // With no target of its own, an earlier pending target stays pending and keeps its viewport, so
  // this item draws into it again.
  if (!target) return;
  // Quarter modes need exactly half the window each way. At 1024x768 that is SizeFor(512) by
  // SizeFor(384).
  if (mode == kLayerModeQuarter || mode == kLayerModeQuarterNoClean) {
    const uint32_t w = SizeFor(width / 2, npot), h = SizeFor(height / 2, npot);
    if (target->width != w || target->height != h) RenderTargetResize(w, h, target);
  }
  // The copy reads the framebuffer, so a target larger than the window is shrunk to the window's
  // size class.
  if (target->width > width || target->height > height)
    RenderTargetResize(SizeFor(width, npot), SizeFor(height, npot), target);
  glViewport(0, 0, static_cast<GLsizei>(target->width), static_cast<GLsizei>(target->height));
  frame->pendingTarget = id;
  frame->targetPending = true;
}

// Sets the fog and the clear colour of an item and gives the far plane distance.
float FogApply(const TimelineBlock* block, uint32_t entry, IdPool* materials, IdPool* curves,
               uint32_t itemTime) {
  const int8_t mode = block->fogMode[entry];
  if (mode <= 0) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDisable(GL_FOG);
    return 1000.0f;
  }
  glEnable(GL_FOG);
  glFogi(GL_FOG_MODE, GL_LINEAR);
  // The no-cut mode takes the DONT_CARE hint as well; it differs only in the far plane it returns.
  if (mode == kFogModeLinearDontCare || mode == kFogModeLinearNoCut)
    glHint(GL_FOG_HINT, GL_DONT_CARE);
  else if (mode == kFogModeLinearFastest)
    glHint(GL_FOG_HINT, GL_FASTEST);
  else if (mode == kFogModeLinearNicest)
    glHint(GL_FOG_HINT, GL_NICEST);

  // White is used unless the material is a colour material.
  GLfloat colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const Material* material = IdPoolGetAs<Material>(block->fogColourMaterial[entry], materials);
  if (material && material->kind == kMaterialKindColor) {
    for (int j = 0; j < 4; ++j) {
      // Bit 7-j of curveBits[0] marks parameter j as a curve: j = 0 tests 0x80 and j = 3 tests
      // 0x10.
      const bool isCurve = (material->curveBits[0] & (0x80 >> j)) != 0;
      colour[j] = ParamValueGet(material->params[j], isCurve, itemTime, curves);
    }
  }
  glFogfv(GL_FOG_COLOR, colour);
  const float density =
      ParamValueGet(block->fogDensity[entry], block->fogDensityIsCurve[entry], itemTime, curves);
  const float start =
      ParamValueGet(block->fogStart[entry], block->fogStartIsCurve[entry], itemTime, curves);
  const float end =
      ParamValueGet(block->fogEnd[entry], block->fogEndIsCurve[entry], itemTime, curves);
  glFogf(GL_FOG_DENSITY, density);
  glFogf(GL_FOG_START, start);
  glFogf(GL_FOG_END, end);
  // Only a range wider than one unit tints the clear and cuts the far plane. For example, start 10
  // and end 200 give 200, or 1000 in the no-cut mode.
  if (end > start + 1.0f) {
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
    return mode == kFogModeLinearNoCut ? 1000.0f : end;
  }
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  return 1000.0f;
}

float ItemParam(uint32_t slot, uint8_t isCurve, uint32_t itemTime, const IdPool* curves) {
  return ParamValueGet(slot, isCurve != 0, itemTime, curves);
}

}  // namespace

uint32_t TimelineRenderFrame(const TimelineBlock* block, IdPool* scenes, IdPool* materials,
                             IdPool* lights, IdPool* texNodes, IdPool* curves, IdPool* dynTextures,
                             IdPool* meshes, IdPool* images, IdPool* genmeshes, IdPool* textureRefs,
                             IdPool* cubemaps, uint32_t time, uint32_t width, uint32_t height,
                             float aspect, const GlCaps* caps) {
  // With an empty first track, no GL state is touched.
  if (block->itemCount[0] == 0) return 0;
  // Past the last indexed second the search starts at that second's item; no registered item
  // ends at or after 102400, so every track is then skipped.
  uint32_t second = time / 100;
  // For example, time 12345 gives second 123.
  if (second >= kTimelineSeconds) second = kTimelineSeconds - 1;
  FrameState frame = {0, false, false, false, 1000.0f};
  uint32_t drawn = 0;

  for (uint32_t track = 0; track < kTimelineTracks; ++track) {
    uint32_t count = block->itemCount[track];
    if (count > kTimelineTrackItems) count = kTimelineTrackItems;
    // The bucket holds the first candidate item for this second; items that ended before `time`
    // are then skipped.
    uint32_t k = block->buckets[track][second];
    while (k < count && time > block->itemEnd[track][k]) ++k;
    if (k >= count) continue;
    const uint32_t entry = TimelineItemIndex(track, k);
    const uint32_t previousEnd = k == 0 ? 0 : block->itemEnd[track][k - 1];
    const uint32_t gap = block->spaceBefore[entry];
    // In 32-bit arithmetic, as the loader sums the ends: a negative gap (kept as its 32-bit
    // pattern) starts the item before the previous one ends, and the item overlaps it.
    if (time < previousEnd + gap) continue;

    const uint32_t mode = block->layerMode[entry];
    // Reset here so that the clear below sees only a finish made by this item's layer mode.
    frame.finishedTarget = false;
    LayerModeApply(&frame, mode, block->layerParams[entry][0], images, width, height,
                   caps->npot != 0);

    // Local time of the item. For example, time 500, previous end 300, gap 50 and offset 20 give
    // 170.
    const uint32_t itemTime = time - previousEnd - gap + block->offset[entry];
    const float x =
        ItemParam(block->cameraX[entry], block->cameraXIsCurve[entry], itemTime, curves);
    const float y =
        ItemParam(block->cameraY[entry], block->cameraYIsCurve[entry], itemTime, curves);
    const float z =
        ItemParam(block->cameraZ[entry], block->cameraZIsCurve[entry], itemTime, curves);
    const float rotX =
        ItemParam(block->cameraRotX[entry], block->cameraRotXIsCurve[entry], itemTime, curves);
    const float rotY =
        ItemParam(block->cameraRotY[entry], block->cameraRotYIsCurve[entry], itemTime, curves);
    const float rotZ =
        ItemParam(block->cameraRotZ[entry], block->cameraRotZIsCurve[entry], itemTime, curves);

    frame.farPlane = FogApply(block, entry, materials, curves, itemTime);

    // A full clear happens on track 0, and after this item finishes a target unless the last item
    // to get here had mode 6. The clear-depth mode clears only depth.
    if (track == 0 || (frame.finishedTarget && !frame.previousWasMode6))
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    else if (mode == kLayerModeClearDepth)
      glClear(GL_DEPTH_BUFFER_BIT);
    // Recorded after the clear, so it affects the next item's clear and not this one's.
    frame.previousWasMode6 = mode == kLayerModeQuarterNoClean;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const uint8_t projection = block->projection[entry];
    // Projection 1 is orthographic. Any other nonzero value reads the field of view as a curve,
    // and 0 reads it as a constant.
    if (projection == 1) {
      glDisable(GL_DEPTH_TEST);
      // y runs downward over the unit square.
      glOrtho(0.0, 1.0, 1.0, 0.0, -1.0, 1.0);
    } else {
      glEnable(GL_DEPTH_TEST);
      const float fov = ItemParam(block->fov[entry], projection != 0, itemTime, curves);
      // The 16:9 render-to-texture mode uses a fixed aspect of 1.6 instead of the caller's.
      const float a = mode == kLayerModeRenderToTexture16x9 ? 1.6f : aspect;
      SetPerspective(fov, a, 0.1f, frame.farPlane);
    }

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Rotations are applied Z, then X, then Y, and the translation comes last, all on a fresh
    // modelview matrix.
    glRotatef(rotZ, 0.0f, 0.0f, 1.0f);
    glRotatef(rotX, 1.0f, 0.0f, 0.0f);
    glRotatef(rotY, 0.0f, 1.0f, 0.0f);
    glTranslatef(x, y, z);

    const uint32_t sceneId = block->sceneId[entry];
    // Id 0 or an id that does not resolve draws nothing and is not counted.
    Scene* scene = sceneId ? IdPoolGetAs<Scene>(sceneId, scenes) : nullptr;
    if (scene) {
      SceneRender(scene, materials, lights, texNodes, curves, dynTextures, meshes, images,
                  genmeshes, textureRefs, cubemaps, itemTime, rotY, rotZ, caps);
      ++drawn;
    }
  }

  // Lit passes move light 1; put it back as a directional light along the camera's view.
  const GLfloat lightPosition[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  glLightfv(GL_LIGHT1, GL_POSITION, lightPosition);
  return drawn;
}

// fov is the full vertical angle in degrees, and f is the cotangent of half of it: fov 90 gives f
// = 1. glLoadMatrixf replaces the current matrix, so the caller selects GL_PROJECTION first.
void SetPerspective(float fov, float aspect, float near, float far) {
  const float f = 1.0f / tanf(fov * 3.14159265f / 360.0f);
  GLfloat m[16] = {};
  m[0] = f / aspect;
  m[5] = f;
  m[10] = (far + near) / (near - far);
  m[11] = -1.0f;
  m[14] = 2.0f * far * near / (near - far);
  glLoadMatrixf(m);
}
