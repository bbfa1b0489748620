// The capture's own cost per frame beside drawing: the bundled demo at 1920 x 1080 drawn by the
// player's frame loop in the capture's window, frames as the player draws them interleaved with
// frames read back as the capture reads them into the writer's queue (the counters give both
// rates and their ratio), with antialiasing on (qvcapture's default: a multisampled window, whose
// frames are resolved when read or swapped) and off, and, for the whole picture, frames handed to
// a real directory writer (PNG files encoded beside the drawing). It plays the build's
// build/demo/demo.dpk and needs a display of at least 1920 x 1080 (Xvfb with Mesa's llvmpipe
// here).
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture_run.h"
#include "capture/frame_writer.h"
#include "capture/readback.h"
#include "player/frame_loop.h"
#include "player/run.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kFps = 60;
// The frames cycle through the demo's first 45 seconds, all of which draw a scene.
constexpr uint32_t kSpanMs = 45000;

struct Demo {
  bool started = false;
  int32_t antialiasing = 0;  // the launcher's switch the window was made with: +1 on, -1 off
  RunEnding ending = kRunGoesOn;
  PlayerRun run = {};
  DemoLoopTarget target = {};
  int samples = 0;  // the window's samples per pixel, 0 without multisampling
};

// The bundled demo loaded by the player's own phases in the capture's window, with antialiasing
// on (+1, qvcapture's default) or off (-1). The window's multisampling is chosen when it is made,
// so a benchmark of the other setting ends the player's run and starts a new one in a new window,
// as a second capture would; the benchmarks of one setting share a start-up.
Demo* DemoWith(int32_t antialiasing) {
  static Demo demo;
  if (demo.started && demo.antialiasing == antialiasing) return &demo;
  if (demo.started) PlayerRunEnd(&demo.run, demo.ending == kRunGoesOn ? kRunEscaped : demo.ending);
  demo = Demo();
  demo.started = true;
  demo.antialiasing = antialiasing;
  const std::string dir = std::string(QV_BINARY_DIR) + "/demo";
  if (chdir(dir.c_str()) != 0) {
    demo.ending = kRunNoPackage;
    return &demo;
  }
  PlayerRun& run = demo.run;
  const CaptureOptions options = {kWidth,        kHeight,      1, kFps,     0,
                                  kCaptureToEnd, antialiasing, 1, "frames", kOutputDirectory};
  char program[] = "capture_bench";
  RunEnding& ending = demo.ending;
  ending = RunStartUp(&run);
  if (ending == kRunGoesOn) ending = FindPackage(&run);
  if (ending == kRunGoesOn) ending = CaptureStartPlayer(&run, options, program);
  if (ending == kRunGoesOn) ending = RunDocuments(&run);
  if (ending != kRunGoesOn) return &demo;
  ReleaseLoadingDocument(&run);
  glGetIntegerv(GL_SAMPLES, &demo.samples);
  demo.target = {run.demoBlock, &run.demoPools, kWidth, kHeight, run.aspect, &run.glCaps};
  return &demo;
}

struct ReadbackClock {
  FrameReadback readback;
  FrameDestination destination;
};

bool ReadBackFrame(void* user, uint32_t) {
  ReadbackClock* clock = static_cast<ReadbackClock*>(user);
  return FrameReadbackFrame(&clock->readback, clock->destination);
}

uint32_t NoNextTime(void*) { return 0; }

// A queue of one buffer that is never written out: the capture's own cost without the writer's.
uint8_t* BufferSlot(void* user) { return static_cast<std::vector<uint8_t>*>(user)->data(); }
bool BufferCommit(void* user) {
  benchmark::DoNotOptimize(static_cast<std::vector<uint8_t>*>(user)->data());
  return true;
}

uint8_t* WriterSlot(void* user) { return FrameWriterSlot(static_cast<FrameWriter*>(user)); }
bool WriterCommit(void* user) { return FrameWriterCommit(static_cast<FrameWriter*>(user)); }

// Frame i's time: steps of 7/60 s through the demo, so a run of a few hundred frames samples all
// of it rather than its first seconds.
uint32_t FrameTimeMs(uint32_t index) { return (index * 7 * 1000 / kFps) % kSpanMs; }

// The demo in a window with the antialiasing of the benchmark's argument (1 on, 0 off), or null
// when it cannot be drawn.
Demo* DemoReady(benchmark::State& state) {
  Demo* demo = DemoWith(state.range(0) ? 1 : -1);
  if (demo->ending == kRunGoesOn) return demo;
  state.SkipWithError("no window of 1920x1080 or no build/demo/demo.dpk");
  return nullptr;
}

// The player's frames and the capture's frames side by side: each iteration draws two successive
// frames of the demo, one as the player draws it and one read back as the capture reads it (which
// first alternates), so both kinds sample the same stretch of the demo and share whatever else the
// machine is doing. Counters: the frame rate of each kind, their ratio and the window's samples
// per pixel (the driver may give more than the launcher's 2, or none).
void BM_DrawFrameWithAndWithoutReadback(benchmark::State& state) {
  Demo* demo = DemoReady(state);
  if (!demo) return;
  std::vector<uint8_t> buffer(FrameReadbackBytes(kWidth, kHeight));
  ReadbackClock readback = {{}, {BufferSlot, BufferCommit, &buffer}};
  const DemoLoopClock clock = {ReadBackFrame, NoNextTime, &readback, false};
  FrameReadbackStart(&readback.readback, kWidth, kHeight, FrameReadbackWantsPackBuffers());
  double seconds[2] = {0, 0};  // without, with readback
  uint32_t frames = 0;
  uint32_t index = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const int withReadback = (index / 2 + turn) % 2;
      const auto start = std::chrono::steady_clock::now();
      const DemoFrameResult result = DemoLoopFrame(&demo->target, FrameTimeMs(index++), &frames,
                                                   withReadback ? &clock : nullptr);
      seconds[withReadback] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (result != kDemoFrameShown) {
        state.SkipWithError("the frame was not shown");
        break;
      }
    }
  }
  FrameReadbackFlush(&readback.readback, readback.destination);
  const double each = static_cast<double>(state.iterations());
  state.counters["player_fps"] = each / seconds[0];
  state.counters["readback_fps"] = each / seconds[1];
  state.counters["ratio"] = seconds[0] / seconds[1];
  state.counters["samples"] = demo->samples;
  state.SetItemsProcessed(state.iterations() * 2);
}

// Frames read back and handed to a directory writer, whose threads encode PNG files beside the
// drawing: the capture's whole speed to a directory, start-up aside.
void BM_DrawFrameToPngWriter(benchmark::State& state) {
  Demo* demo = DemoReady(state);
  if (!demo) return;
  char dir[] = "/tmp/qvcapture-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string output = std::string(dir) + "/frames";
  std::string error;
  FrameWriter* writer = FrameWriterOpen({kOutputDirectory, output, kWidth, kHeight, kFps}, &error);
  if (!writer) {
    state.SkipWithError(error.c_str());
    return;
  }
  ReadbackClock readback = {{}, {WriterSlot, WriterCommit, writer}};
  const DemoLoopClock clock = {ReadBackFrame, NoNextTime, &readback, false};
  FrameReadbackStart(&readback.readback, kWidth, kHeight, FrameReadbackWantsPackBuffers());
  uint32_t frames = 0;
  uint32_t index = 0;
  for (auto _ : state) {
    if (DemoLoopFrame(&demo->target, FrameTimeMs(index++), &frames, &clock) != kDemoFrameShown) {
      state.SkipWithError("the frame was not shown or not written");
      break;
    }
  }
  FrameReadbackFlush(&readback.readback, readback.destination);
  FrameWriterAbandon(writer);
  rmdir(dir);
  state.SetItemsProcessed(state.iterations());
}

// Argument "antialiasing": 0 off (--no-antialiasing), 1 on (qvcapture's default). The writer's
// benchmark runs at the default only, right after the side-by-side one in the same window.
BENCHMARK(BM_DrawFrameWithAndWithoutReadback)
    ->ArgName("antialiasing")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);
BENCHMARK(BM_DrawFrameToPngWriter)
    ->ArgName("antialiasing")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
