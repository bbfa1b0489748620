/*
 * Draws loading-progress frames while the demo document's sections are walked. ProgressFramesStart
 * sets the element total and turns counting on, ProgressClockStart sets the tick that spaces
 * frames, and SetProgressFrameTarget gives what to draw into; each DocumentElementLoaded then
 * counts one element and may draw a frame, until ProgressFramesStop.
 */
#include "player/progress_frames.h"

#include <GL/gl.h>
#include <SDL.h>

// The default drawer draws nothing; the pointer lets another drawer take its place.
ProgressFrameDraw progressFrameDraw = [](TimelineBlock*, const DocumentPools*, uint32_t, uint32_t,
                                         uint32_t, float, const GlCaps*) -> uint32_t { return 0; };
uint32_t (*progressTicks)() = [] { return uint32_t(SDL_GetTicks()); };

namespace {

struct ProgressState {
  bool active;  // only while the demo document's sections are walked
  bool targetSet;
  ProgressFrameTarget target;
  int32_t elementTotal;
  int32_t elementsDone;
  uint32_t lastProgressTicks;
};
ProgressState progress;

void RenderProgressFrame() {
  // Frames are spaced more than 50 ticks apart; the unsigned difference still holds when the tick
  // counter wraps.
  if (progressTicks() - progress.lastProgressTicks <= 50) return;
  // elementsDone counts elements loaded, elementTotal every child node, so the time stays below
  // 100 unless every node was an element loaded.
  int32_t time =
      progress.elementTotal > 0 ? progress.elementsDone * 100 / progress.elementTotal : 0;
  const ProgressFrameTarget& t = progress.target;
  progressFrameDraw(t.block, t.pools, uint32_t(time), t.width, t.height, t.aspect, t.caps);
  SDL_GL_SwapBuffers();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  progress.lastProgressTicks = progressTicks();
}

}  // namespace

void SetProgressFrameTarget(const ProgressFrameTarget* target) {
  progress.targetSet = target != nullptr;
  // The target is copied, so the caller's struct need not outlive this call.
  if (target) progress.target = *target;
}

void DocumentElementLoaded(bool demo) {
  if (!demo || !progress.active) return;
  ++progress.elementsDone;
  if (progress.targetSet) RenderProgressFrame();
}

void ProgressFramesStop() { progress.active = false; }

void ProgressClockStart() { progress.lastProgressTicks = progressTicks(); }

void ProgressFramesStart(int32_t elementTotal) {
  progress.elementTotal = elementTotal;
  progress.elementsDone = 0;
  progress.active = true;
}
