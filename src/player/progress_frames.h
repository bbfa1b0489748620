// Progress frames: while the demo document loads, the loading document's timeline is drawn as a
// loading screen whose time follows the share of the demo document's elements loaded, at most one
// frame in every 50 ms. The player's run says what a frame draws (SetProgressFrameTarget,
// progressFrameDraw); the walk over the sections (document) starts the count for the demo document
// and stops it; every section loader calls DocumentElementLoaded after each element. Keeps a copy
// of the target and owns nothing its pointers name. Main thread only, with the OpenGL context
// current.
#pragma once

#include <cstdint>

struct DocumentPools;
struct GlCaps;
struct TimelineBlock;

// Every loader calls this once after each element it finished (loaded or skipped): it counts the
// element and, for the demo document, draws a progress frame when one is due.
void DocumentElementLoaded(bool demo);

// What a progress frame draws: the loading document's timeline and pools, the window size, the
// launcher's aspect ratio and the loading copy of GlCaps. Set by the player before the demo
// document is read; the pointers must stay valid while it loads.
struct ProgressFrameTarget {
  TimelineBlock* block;
  const DocumentPools* pools;
  uint32_t width;
  uint32_t height;
  float aspect;
  const GlCaps* caps;
};
void SetProgressFrameTarget(const ProgressFrameTarget* target);

// Draws one frame of a timeline, as the frame renderer does; the result (scenes drawn) is not
// looked at by the progress frames. The player sets it to the frame renderer; until then it draws
// nothing.
using ProgressFrameDraw = uint32_t (*)(TimelineBlock* block, const DocumentPools* pools,
                                       uint32_t time, uint32_t width, uint32_t height, float aspect,
                                       const GlCaps* caps);
extern ProgressFrameDraw progressFrameDraw;
// The millisecond tick the 50 ms rule of the progress frames reads; SDL_GetTicks by default.
extern uint32_t (*progressTicks)();

// The walk's side. ProgressFramesStop: no frames until the next start; called before a document is
// read and after its sections. ProgressClockStart: the first frame is due more than 50 ms from
// now. ProgressFramesStart: `elementTotal` child nodes make the whole, none is loaded yet, and
// frames are drawn from now on.
void ProgressFramesStop();
void ProgressClockStart();
void ProgressFramesStart(int32_t elementTotal);
