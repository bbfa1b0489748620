// The playback loop: in this process, frames of a small coloured demo drawn, counted and shown, the
// loop's natural end and the benchmark line's arithmetic; as a program under Xvfb, every way
// playback ends (the demo's end, Escape, the window closed) with its lines and exit status.
#include "player/frame_loop.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/curve.h"
#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "player/document.h"
#include "player/music.h"
#include "support/coloured_demo.h"
#include "support/gl_fixture.h"
#include "support/launcher_driver.h"
#include "support/package_bytes.h"
#include "support/player_run.h"
// After gtest: Xlib's macros (None, Bool) clash with its templates.
#include <SDL_syswm.h>
#include <X11/keysym.h>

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
    // The player leaves its generated meshes to the end of the process; a test releases them.
    for (uint32_t position = 1;
         Genmesh* genmesh = static_cast<Genmesh*>(IdPoolGetAt(position, pools.genmeshes));
         ++position) {
      if (!genmesh->state) continue;
      GenmeshFree(genmesh->kind, genmesh->state, &genmesh->mesh);
      free(genmesh->state);
    }
    IdPool* all[] = {pools.scenes,    pools.materials,   pools.lights,  pools.texNodes,
                     pools.curves,    pools.dynTextures, pools.meshes,  pools.images,
                     pools.genmeshes, pools.textureRefs, pools.cubemaps};
    for (IdPool* pool : all) IdPoolDestroy(pool);
  }
};

// Every swap of this program passes here first: it counts the swap and keeps the middle pixel of
// the picture it shows, read from the back buffer, then hands over to SDL. (Reading the window
// instead would see whatever other tests' windows cover it with.)
int swapCount;
uint8_t swappedPixel[4];
}  // namespace

extern "C" void SDL_GL_SwapBuffers(void) {
  static auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
  ++swapCount;
  glReadPixels(kWindowSize / 2, kWindowSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, swappedPixel);
  real();
}

namespace {

// Sends Escape to the test window as the X server would deliver it, pressed or released, and
// waits until the server has passed it on.
void SendEscape(bool down) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_EQ(SDL_GetWMInfo(&info), 1);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XKeyEvent key = {};
  key.type = down ? KeyPress : KeyRelease;
  key.display = display;
  key.window = info.info.x11.wmwindow;
  key.root = DefaultRootWindow(display);
  key.time = CurrentTime;
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(display, XK_Escape);
  XEvent event;
  event.xkey = key;
  XSendEvent(display, key.window, True, down ? KeyPressMask : KeyReleaseMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
}

class DemoLoop : public GlTest {};

TEST_F(DemoLoop, ShownFrameDrawsCountsAndSwaps) {
  LoadedDemo demo;
  ASSERT_TRUE(demo.Load(ColouredDemoObject(100, 1.0f, 0.5f, 0.0f)));
  SDL_Event pending;
  while (SDL_PollEvent(&pending)) {
  }
  swapCount = 0;
  uint32_t frames = 7;
  EXPECT_EQ(DemoLoopFrame(&demo.target, 0, &frames), kDemoFrameShown);
  EXPECT_EQ(frames, 8u);
  EXPECT_EQ(swapCount, 1);
  EXPECT_EQ(swappedPixel[0], 255);
  EXPECT_NEAR(swappedPixel[1], 128, 1);
  EXPECT_EQ(swappedPixel[2], 0);

  // The clock is in milliseconds and the timeline in hundredths: 1009 ms is hundredth 100, the
  // item's last; 1010 ms lies past its end, where no scene is drawn, counted or shown.
  EXPECT_EQ(DemoLoopFrame(&demo.target, 1009, &frames), kDemoFrameShown);
  EXPECT_EQ(frames, 9u);
  EXPECT_EQ(swapCount, 2);
  EXPECT_EQ(DemoLoopFrame(&demo.target, 1010, &frames), kDemoFrameNoScene);
  EXPECT_EQ(frames, 9u);
  EXPECT_EQ(swapCount, 2) << "a frame without a scene must not be swapped";
}

TEST_F(DemoLoop, EscapeHeldCountsTheFrameButDoesNotShowIt) {
  LoadedDemo demo;
  ASSERT_TRUE(demo.Load(ColouredDemoObject(100, 0.0f, 0.0f, 1.0f)));
  SDL_Event pending;
  while (SDL_PollEvent(&pending)) {
  }
  swapCount = 0;
  SendEscape(true);
  uint32_t frames = 0;
  EXPECT_EQ(DemoLoopFrame(&demo.target, 0, &frames), kDemoFrameEscape);
  EXPECT_EQ(frames, 1u);
  EXPECT_EQ(swapCount, 0) << "a frame with Escape held must not be swapped";
  // Once Escape is up again the next frame is shown.
  SendEscape(false);
  while (SDL_PollEvent(&pending)) {
  }
  EXPECT_EQ(DemoLoopFrame(&demo.target, 0, &frames), kDemoFrameShown);
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(swapCount, 1);
  EXPECT_EQ(swappedPixel[0], 0);
  EXPECT_EQ(swappedPixel[2], 255);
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

// ---------------------------------------------------------------------------------------------
// The player as a program: launcher clicked, package with a loading and a demo document.

const std::string kTail = "Bye!\n";

// A package in `dir` holding a loading document (one red second) and `demo`.
void WritePackage(const ScratchDir& dir, const std::string& demo) {
  ASSERT_TRUE(
      WriteFileBytes(dir.File("demo.dpk"),
                     DocumentPackage({{"loading.xmlz", ColouredDemoObject(100, 1.0f, 0.0f, 0.0f)},
                                      {"demo.xmlz", demo}})));
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(PlaybackRun, DemoEndGivesTheBenchmarkLineThenBye) {
  ScratchDir dir;
  WritePackage(dir, ColouredDemoObject(100, 0.0f, 0.0f, 1.0f));
  ProgramResult run = RunPlayer(dir.path);
  EXPECT_EQ(run.status, 0);
  const std::string prefix = "Benchmark result: ";
  size_t at = run.out.rfind(prefix);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_TRUE(at == 0 || run.out[at - 1] == '\n');
  // About a second of playback: some frames, and a finite rate.
  char* end = nullptr;
  double fps = strtod(run.out.c_str() + at + prefix.size(), &end);
  EXPECT_GT(fps, 0.0);
  EXPECT_TRUE(std::isfinite(fps));
  EXPECT_EQ(std::string(end), " fps\n" + kTail);
}

TEST(PlaybackRun, FirstFrameWithoutSceneGivesTheZeroFrameLine) {
  // The only item starts five seconds in, so the first frame draws nothing: no frame counted,
  // the clock still at the 0 the music step left, and the quotient 0 / 0.
  DocumentXml xml = ColouredDemoXml(100, 0.0f, 1.0f, 0.0f);
  XmlNode& item = xml.Section(13).children[0].children[0];
  for (auto& attribute : item.attributes)
    if (attribute.first == "space_before") attribute.second = "500";
  ScratchDir dir;
  WritePackage(dir, CompressedObjectBytes(DocumentXmlText(xml)));
  ProgramResult run = RunPlayer(dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(EndsWith(run.out, ZeroFrameBenchmarkLine() + kTail)) << run.out;
}

// Starts the player on a long demo, clicks the start button and waits until the OpenGL window,
// which SDL makes as a new top-level window of the same X client, is mapped; the session's window
// is then that one.
bool StartPlayback(LauncherSession* session, const ScratchDir& dir) {
  WritePackage(dir, ColouredDemoObject(6000, 1.0f, 1.0f, 0.0f));
  if (!LauncherStart(session, QV_PLAYER_EXE, {}, dir.path)) return false;
  Display* display = XOpenDisplay(session->display.c_str());
  if (!display) {
    ADD_FAILURE() << "cannot open display " << session->display;
    return false;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  LauncherClickStart(session);
  // Windows made by one client share the bits above the server's resource mask (0x1FFFFF for
  // Xvfb's default of 256 clients).
  const XID clientBits = ~static_cast<XID>(0x1FFFFF);
  const unsigned long launcher = session->window;
  unsigned long playback = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (playback == 0 && std::chrono::steady_clock::now() < deadline) {
    while (playback == 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.window != launcher &&
          (event.xmap.window & clientBits) == (launcher & clientBits))
        playback = event.xmap.window;
    }
    if (playback == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  if (playback == 0) {
    ADD_FAILURE() << "the OpenGL window did not appear";
    return false;
  }
  // The program may still be loading; what a test sends it from now on waits in SDL's queue
  // until the frame loop polls.
  session->window = playback;
  return true;
}

// Holds Escape down for the program until it ends, or for `limit`. The key is sent to the window
// alone, so the server's keyboard, which other tests share, is never pressed. SDL takes its key
// state afresh from that keyboard when its window gains the focus, and the full-screen window
// gains it through a grab that can come well after the window is mapped on a busy machine; a key
// sent before then is forgotten. So the press is sent again and again, as a held key repeats.
void HoldEscapeUntilTheEnd(const LauncherSession& session, std::chrono::seconds limit) {
  const std::string line = "DISPLAY=" + session.display + " timeout 20 xdotool keydown --window " +
                           std::to_string(session.window) + " Escape >/dev/null 2>&1";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ChildHasEnded(session.pid) && std::chrono::steady_clock::now() < deadline) {
    // Once the program has ended its window is gone and the send fails; that is no fault.
    if (system(line.c_str()) == -1) ADD_FAILURE() << "cannot run " << line;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

TEST(PlaybackRun, EscapeHeldEndsWithByeOnly) {
  ScratchDir dir;
  LauncherSession session;
  ASSERT_TRUE(StartPlayback(&session, dir));
  HoldEscapeUntilTheEnd(session, std::chrono::seconds(30));
  ProgramResult run = LauncherFinish(&session, 5);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(EndsWith(run.out, "\n" + kTail)) << run.out;
  EXPECT_EQ(run.out.find("Benchmark"), std::string::npos) << run.out;
}

TEST(PlaybackRun, WindowClosedEndsAtOnceWithoutAnotherLine) {
  ScratchDir dir;
  LauncherSession session;
  ASSERT_TRUE(StartPlayback(&session, dir));
  LauncherCloseWindow(&session);
  ProgramResult run = LauncherFinish(&session, 30);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("Bye!"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Benchmark"), std::string::npos) << run.out;
  // What the run wrote before playback is all there.
  EXPECT_NE(run.out.find("Starting the demo.\n"), std::string::npos) << run.out;
}

}  // namespace
