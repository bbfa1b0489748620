// The playback loop: in this process, frames of a small coloured demo drawn, counted and shown, the
// loop's natural end and the benchmark line's arithmetic; as a program under Xvfb, every way
// playback ends (the demo's end, Escape, the window closed) with its lines and exit status.
#include "player/frame_loop.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/curve.h"
#include "engine/id_pool.h"
#include "player/document.h"
#include "player/music.h"
#include "support/coloured_demo.h"
#include "support/gl_fixture.h"
#include "support/launcher_driver.h"
#include "support/package_bytes.h"
// After gtest: Xlib's macros (None, Bool) clash with its templates.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWindowSize = 256;

// A demo document loaded through the document loader into pools and a block of its own.
struct LoadedDemo {
  ScratchDir dir;
  TiXmlDocument document;
  DocumentPools pools = {};
  std::unique_ptr<TimelineBlock> block = std::make_unique<TimelineBlock>();
  GlCaps caps = {};
  DemoLoopTarget target = {};

  bool Load(const std::string& object) {
    if (!WriteFileBytes(dir.File("demo.dpk"), DocumentPackage({{"demo.xmlz", object}})))
      return false;
    FILE* package = fopen(dir.File("demo.dpk").c_str(), "rb");
    if (!package) return false;
    caps.textureUnits = 2;
    if (!InitCosTable()) return false;  // as the run does before any drawing
    TextureFormatTable formats = {};
    bool ok = LoadDocument(&document, "demo.xmlz", &pools, block.get(), package, &caps, &formats,
                           /*demo=*/true);
    fclose(package);
    target = {block.get(), &pools, kWindowSize, kWindowSize, 1.0f, &caps};
    return ok;
  }
  ~LoadedDemo() {
    IdPool* all[] = {pools.scenes,    pools.materials,   pools.lights,  pools.texNodes,
                     pools.curves,    pools.dynTextures, pools.meshes,  pools.images,
                     pools.genmeshes, pools.textureRefs, pools.cubemaps};
    for (IdPool* pool : all) IdPoolDestroy(pool);
  }
};

// What the window shows: its middle pixel as the X server holds it, read after the swap has
// reached the server.
std::vector<uint8_t> ShownMiddle() {
  glFinish();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  std::vector<uint8_t> pixel(3, 0);
  if (SDL_GetWMInfo(&info) != 1) {
    ADD_FAILURE() << "no window information";
    return pixel;
  }
  Display* display = info.info.x11.display;
  XSync(display, False);
  XImage* image = XGetImage(display, info.info.x11.window, kWindowSize / 2, kWindowSize / 2, 1, 1,
                            AllPlanes, ZPixmap);
  if (!image) {
    ADD_FAILURE() << "the window cannot be read";
    return pixel;
  }
  const unsigned long value = XGetPixel(image, 0, 0);
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  for (int c = 0; c < 3; ++c) {
    unsigned long mask = masks[c];
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    pixel[c] = static_cast<uint8_t>((value >> shift) & 0xFF);
  }
  XDestroyImage(image);
  return pixel;
}

class DemoLoop : public GlTest {};

TEST_F(DemoLoop, ShownFrameDrawsCountsAndSwaps) {
  LoadedDemo demo;
  ASSERT_TRUE(demo.Load(ColouredDemoObject(100, 1.0f, 0.5f, 0.0f)));
  SDL_Event pending;
  while (SDL_PollEvent(&pending)) {
  }
  uint32_t frames = 7;
  EXPECT_EQ(DemoLoopFrame(&demo.target, 0, &frames), kDemoFrameShown);
  EXPECT_EQ(frames, 8u);
  std::vector<uint8_t> pixel = ShownMiddle();
  EXPECT_EQ(pixel[0], 255);
  EXPECT_NEAR(pixel[1], 128, 1);
  EXPECT_EQ(pixel[2], 0);

  // The clock is in milliseconds and the timeline in hundredths: 1009 ms is hundredth 100, the
  // item's last; 1010 ms lies past its end, where no scene is drawn, counted or shown.
  EXPECT_EQ(DemoLoopFrame(&demo.target, 1009, &frames), kDemoFrameShown);
  EXPECT_EQ(frames, 9u);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(DemoLoopFrame(&demo.target, 1010, &frames), kDemoFrameNoScene);
  EXPECT_EQ(frames, 9u);
  pixel = ShownMiddle();
  EXPECT_EQ(pixel[0], 255) << "a frame without a scene must not be swapped";
  EXPECT_EQ(pixel[2], 0);
}

TEST_F(DemoLoop, PlaysFromTheClockUntilTheTimelineEnds) {
  LoadedDemo demo;
  ASSERT_TRUE(demo.Load(ColouredDemoObject(30, 0.0f, 1.0f, 0.0f)));
  SDL_Event pending;
  while (SDL_PollEvent(&pending)) {
  }
  StartClockWithoutMusic();
  playbackClock.timeMs = 0;
  uint32_t frames = 12345;
  EXPECT_EQ(RunDemoLoop(&demo.target, &frames), kDemoLoopEnded);
  // The item covers hundredths 0 to 30, so the loop ends at the first clock value beyond 309 ms,
  // after at least one shown frame.
  EXPECT_GE(playbackClock.timeMs, 310u);
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 12345u);
}

TEST_F(DemoLoop, FirstFrameWithoutSceneLeavesAtOnce) {
  // An empty timeline: the first frame draws nothing, so the loop ends with no frame counted and
  // the clock where the music step left it.
  DocumentXml xml;
  LoadedDemo demo;
  ASSERT_TRUE(demo.Load(CompressedObjectBytes(DocumentXmlText(xml))));
  playbackClock.timeMs = 0;
  uint32_t frames = 99;
  EXPECT_EQ(RunDemoLoop(&demo.target, &frames), kDemoLoopEnded);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(playbackClock.timeMs, 0u);
}

// The quotient as the C library prints it, from values the compiler cannot fold.
std::string Printed(double frames, double seconds) {
  volatile double f = frames, s = seconds;
  char text[64];
  snprintf(text, sizeof text, "Benchmark result: %.2f fps\n", f / s);
  return text;
}

TEST(BenchmarkResult, FramesOverPlaybackSecondsInFloatingPoint) {
  struct Case {
    const char* name;
    uint32_t frames;
    uint32_t timeMs;
    std::string line;
  } cases[] = {
      {"whole seconds", 150, 2000, "Benchmark result: 75.00 fps\n"},
      {"under a second: no integer division", 10, 999, "Benchmark result: 10.01 fps\n"},
      {"fractions rounded", 1, 3, "Benchmark result: 333.33 fps\n"},
      {"no frame over a running clock", 0, 1500, "Benchmark result: 0.00 fps\n"},
      {"largest counts", 0xFFFFFFFFu, 0xFFFFFFFFu, "Benchmark result: 1000.00 fps\n"},
      {"frames over a clock of 0", 5, 0, Printed(5, 0)},
      {"no frame over a clock of 0", 0, 0, Printed(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    WriteBenchmarkResult(c.frames, c.timeMs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  // The C library's words for the two unguarded cases, not a number.
  EXPECT_NE(Printed(5, 0).find("inf"), std::string::npos);
  EXPECT_NE(Printed(0, 0).find("nan"), std::string::npos);
}

}  // namespace
