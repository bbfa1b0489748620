// The playback loop. After the music has started and the loading document is released, the run
// calls RunDemoLoop once: it draws the demo document's timeline at the playback clock's time, as
// fast as drawing and swapping allow (no frame limiter, no sleep), takes one input event per frame
// and ends at the first frame that draws no scene or the first frame with Escape held. A window
// closed during playback ends the process at once, from inside the loop, with status 0 and no
// further line. The run writes the benchmark line (WriteBenchmarkResult) after a natural end.
//
// The player's loop runs on the playback clock. A program that renders a demo offline gives the
// loop a clock of its own (DemoLoopClock): the time of every next frame, and a look at each drawn
// frame before it is shown. The frames themselves are drawn exactly as the player draws them.
//
// The loop owns nothing: the block, pools, capability record and clock belong to the caller and
// must stay valid for the call. Main thread only, with the OpenGL window open and its context
// current.
#pragma once

#include <cstdint>

#include "engine/gl_caps.h"
#include "engine/records.h"
#include "engine/timeline.h"

// A clock other than the playback clock, for rendering a demo offline at fixed steps.
struct DemoLoopClock {
  // Called after a frame that drew a scene, before input is read and the frame is shown, with the
  // frame's time; the frame is complete in the back buffer. False ends the loop after this frame.
  bool (*frameDrawn)(void* user, uint32_t timeMs);
  // Called after a shown frame: the time of the next frame, in milliseconds.
  uint32_t (*nextTimeMs)(void* user);
  void* user;
  // Whether a shown frame is swapped to the window. An offline renderer has taken each frame in
  // frameDrawn and no one watches its window, so it may spare the copy to the screen.
  bool swapsBuffers;
};

// What a playback frame draws: the demo document's timeline and its eleven pools, the window size,
// the launcher's aspect ratio and the full capability record.
struct DemoLoopTarget {
  const TimelineBlock* block;
  const DocumentPools* pools;
  uint32_t width;
  uint32_t height;
  float aspect;
  const GlCaps* caps;
};

// How one playback frame went.
enum DemoFrameResult : uint8_t {
  kDemoFrameShown,    // drawn, counted and swapped
  kDemoFrameNoScene,  // no scene drawn: the demo is over; not counted, not shown
  kDemoFrameEscape,   // drawn and counted, Escape held: not shown
  kDemoFrameStopped,  // drawn and counted, the clock's frameDrawn asked to stop: not shown
};

// One frame at `timeMs` (milliseconds of playback; the timeline is drawn at timeMs / 10): draws,
// counts the frame in *frameCount when a scene was drawn, takes at most one event, and swaps when
// neither the demo's end nor Escape stops it. A quit event (the window was closed) ends the
// process with status 0 before anything else is written. With a `clock`, its frameDrawn sees the
// counted frame before anything else happens, and may stop the loop there; the clock also says
// whether the frame is swapped.
DemoFrameResult DemoLoopFrame(const DemoLoopTarget* target, uint32_t timeMs, uint32_t* frameCount,
                              const DemoLoopClock* clock = nullptr);

// How the loop ended.
enum DemoLoopEnd : uint8_t {
  kDemoLoopEnded,    // a frame drew no scene: the benchmark line follows
  kDemoLoopEscape,   // Escape was held: no benchmark line
  kDemoLoopStopped,  // the clock's frameDrawn asked to stop
};

// Plays the demo from the current playback time (playbackClock.timeMs): DemoLoopFrame, then after
// every shown frame UpdatePlaybackClock, or, with a `clock`, its next time, which becomes
// playbackClock.timeMs. *frameCount starts at 0 and counts the frames in which a scene was drawn.
DemoLoopEnd RunDemoLoop(const DemoLoopTarget* target, uint32_t* frameCount,
                        const DemoLoopClock* clock = nullptr);

// "Benchmark result: %.2f fps" with frameCount / (timeMs / 1000) in double precision. There is no
// guard: a clock of 0 gives inf (or nan for 0 frames), written as the C library writes them.
void WriteBenchmarkResult(uint32_t frameCount, uint32_t timeMs);
