// The capture's own cost per frame beside drawing: the bundled demo at 1920 x 1080 drawn by the
// player's frame loop at 60 fps steps, once as the player draws it, once with every frame read
// back into a buffer as the capture reads it into the writer's queue, and once handed to a real
// directory writer (PNG frames, written beside the drawing). The rates are frames per second (items
// per second); the first two, side by side, give the capture's overhead. It plays the build's
// build/demo/demo.dpk and needs a display of at least 1920 x 1080 (Xvfb with Mesa's llvmpipe
// here).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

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
// The frames cycle through the demo's first 40 seconds, all of which draw a scene.
constexpr uint32_t kSpanMs = 40000;

struct Demo {
  bool ready = false;
  PlayerRun run = {};
  DemoLoopTarget target = {};
};

// The bundled demo loaded by the player's own phases in the capture's window, once for every
// benchmark of the program.
Demo* DemoOnce() {
  static Demo* demo = [] {
    Demo* d = new Demo;
    const std::string dir = std::string(QV_BINARY_DIR) + "/demo";
    if (chdir(dir.c_str()) != 0) return d;
    PlayerRun& run = d->run;
    CaptureOptions options = {kWidth, kHeight, 1,  kFps, 0, kCaptureToEnd, -1, 1, "frames",
                              kOutputDirectory};
    char program[] = "capture_bench";
    if (RunStartUp(&run) != kRunGoesOn || FindPackage(&run) != kRunGoesOn ||
        CaptureStartPlayer(&run, options, program) != kRunGoesOn ||
        RunDocuments(&run) != kRunGoesOn) {
      return d;
    }
    ReleaseLoadingDocument(&run);
    d->target = {run.demoBlock, &run.demoPools, kWidth, kHeight, run.aspect, &run.glCaps};
    d->ready = true;
    return d;
  }();
  return demo;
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

void DrawFrames(benchmark::State& state, ReadbackClock* readback) {
  Demo* demo = DemoOnce();
  if (!demo->ready) {
    state.SkipWithError("no window of 1920x1080 or no build/demo/demo.dpk");
    return;
  }
  DemoLoopClock loopClock = {ReadBackFrame, NoNextTime, readback};
  const DemoLoopClock* clock = readback ? &loopClock : nullptr;
  if (readback) FrameReadbackStart(&readback->readback, kWidth, kHeight, FrameReadbackWantsPackBuffers());
  uint32_t frames = 0;
  uint32_t index = 0;
  for (auto _ : state) {
    const uint32_t timeMs = (index++ * 1000 / kFps) % kSpanMs;
    if (DemoLoopFrame(&demo->target, timeMs, &frames, clock) != kDemoFrameShown) {
      state.SkipWithError("the frame was not shown");
      break;
    }
  }
  if (readback) FrameReadbackFlush(&readback->readback, readback->destination);
  state.SetItemsProcessed(state.iterations());
}

void BM_DrawFrame(benchmark::State& state) { DrawFrames(state, nullptr); }

void BM_DrawFrameWithReadback(benchmark::State& state) {
  std::vector<uint8_t> buffer(FrameReadbackBytes(kWidth, kHeight));
  ReadbackClock clock = {{}, {BufferSlot, BufferCommit, &buffer}};
  DrawFrames(state, &clock);
}

void BM_DrawFrameToPngWriter(benchmark::State& state) {
  char dir[] = "/tmp/qvcapture-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string output = std::string(dir) + "/frames";
  std::string error;
  FrameWriter* writer =
      FrameWriterOpen({kOutputDirectory, output, kWidth, kHeight, kFps}, &error);
  if (!writer) {
    state.SkipWithError(error.c_str());
    return;
  }
  ReadbackClock clock = {{}, {WriterSlot, WriterCommit, writer}};
  DrawFrames(state, &clock);
  FrameWriterAbandon(writer);
  rmdir(dir);
}

BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_DrawFrameWithReadback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_DrawFrameToPngWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
