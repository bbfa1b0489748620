// Playback frames at 1024 x 768 in the player's own window: one frame of the loop (draw the
// timeline, take one event, swap) on a small demo, one coloured grid over the whole screen, beside
// the floor of this machine, a frame that only clears, takes one event and swaps. The rate is
// reported as frames per second (items per second). Needs a display (Xvfb with Mesa's llvmpipe
// here); the capability report of the window is written once at start.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/curve.h"
#include "engine/timeline.h"
#include "player/document.h"
#include "player/frame_loop.h"
#include "player/gl_window.h"
#include "support/coloured_demo.h"

namespace {

constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;
constexpr uint32_t kDemoHundredths = 200;

struct Playback {
  bool ready = false;
  GlCaps caps = {};
  TiXmlDocument document;
  DocumentPools pools = {};
  std::unique_ptr<TimelineBlock> block = std::make_unique<TimelineBlock>();
  DemoLoopTarget target = {};
};

// The window and the loaded demo, made once for every benchmark of the program.
Playback* PlaybackOnce() {
  static Playback* playback = [] {
    Playback* p = new Playback;
    p->caps.textureUnits = 2;
    char program[] = "frame_loop_bench";
    char* argv[] = {program, nullptr};
    if (!OpenGlWindow(kWidth, kHeight, 0, 0, 0) || !DetectGlCaps(&p->caps, 1, 1, argv) ||
        !InitCosTable())
      return p;
    SetFixedGlState(0);
    const std::string package =
        DocumentPackage({{"demo.xmlz", ColouredDemoObject(kDemoHundredths, 0.2f, 0.6f, 1.0f)}});
    FILE* file = tmpfile();
    if (!file || fwrite(package.data(), 1, package.size(), file) != package.size()) return p;
    rewind(file);
    TextureFormatTable formats = {};
    p->ready = LoadDocument(&p->document, "demo.xmlz", &p->pools, p->block.get(), file, &p->caps,
                            &formats, true);
    fclose(file);
    p->target = {p->block.get(), &p->pools, kWidth, kHeight, 4.0f / 3.0f, &p->caps};
    return p;
  }();
  return playback;
}

void BM_DemoLoopFrame(benchmark::State& state) {
  Playback* p = PlaybackOnce();
  if (!p->ready) {
    state.SkipWithError("no OpenGL window or demo");
    return;
  }
  uint32_t frames = 0;
  uint32_t timeMs = 0;
  for (auto _ : state) {
    if (DemoLoopFrame(&p->target, timeMs, &frames) != kDemoFrameShown) {
      state.SkipWithError("the frame was not shown");
      break;
    }
    timeMs = (timeMs + 17) % (kDemoHundredths * 10);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DemoLoopFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClearAndSwapFloor(benchmark::State& state) {
  if (!PlaybackOnce()->ready) {
    state.SkipWithError("no OpenGL window");
    return;
  }
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SDL_Event event;
    SDL_PollEvent(&event);
    SDL_GL_SwapBuffers();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClearAndSwapFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
