// Reading frames back: each frame reaches the destination whole, as BGRA rows from the bottom, in
// drawing order, with pack buffers (one frame behind, the last one at the flush) and without them;
// from a multisampled window, as the picture the window shows.
#include "capture/readback.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/gl_fixture.h"
#include "support/launcher_driver.h"
#include "support/screen_grab.h"

namespace {

constexpr uint32_t kWidth = 37;  // rows of an odd width stay unpadded
constexpr uint32_t kHeight = 21;

// Frame n: a background of (n, 2n, 3n) with the bottom-left 5 x 3 pixels in (255, n, 0).
void DrawFrame(uint32_t n) {
  glDisable(GL_SCISSOR_TEST);
  glClearColor(n / 255.0f, 2 * n / 255.0f, 3 * n / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 5, 3);
  glClearColor(1.0f, n / 255.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

// Frame n as the destination should receive it (alpha not compared).
std::vector<uint8_t> ExpectedFrame(uint32_t n) {
  std::vector<uint8_t> bgr;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool corner = x < 5 && y < 3;
      bgr.insert(bgr.end(), {uint8_t(corner ? 0 : 3 * n), uint8_t(corner ? n : 2 * n),
                             uint8_t(corner ? 255 : n)});
    }
  }
  return bgr;
}

struct Received {
  std::vector<uint8_t> slot;                 // one frame's BGRA bytes
  std::vector<std::vector<uint8_t>> frames;  // BGR of each committed frame
};

uint8_t* ReceivedSlot(void* user) { return static_cast<Received*>(user)->slot.data(); }
bool ReceivedCommit(void* user) {
  Received* received = static_cast<Received*>(user);
  std::vector<uint8_t> bgr;
  for (size_t i = 0; i < received->slot.size(); i += 4) {
    bgr.insert(bgr.end(), received->slot.begin() + i, received->slot.begin() + i + 3);
  }
  received->frames.push_back(bgr);
  return true;
}

class ReadbackTest : public GlTest {};

TEST_F(ReadbackTest, EveryFrameArrivesWholeAndInOrder) {
  for (bool packBuffers : {false, true}) {
    SCOPED_TRACE(packBuffers ? "pack buffers" : "straight into the slot");
    Received received = {std::vector<uint8_t>(FrameReadbackBytes(kWidth, kHeight)), {}};
    const FrameDestination destination = {ReceivedSlot, ReceivedCommit, &received};
    FrameReadback readback;
    FrameReadbackStart(&readback, kWidth, kHeight, packBuffers);
    for (uint32_t n = 1; n <= 3; ++n) {
      DrawFrame(n * 20);
      ASSERT_TRUE(FrameReadbackFrame(&readback, destination));
      // Pack buffers hand a frame over one frame later.
      EXPECT_EQ(received.frames.size(), packBuffers ? n - 1 : n);
    }
    ASSERT_TRUE(FrameReadbackFlush(&readback, destination));
    ASSERT_EQ(received.frames.size(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
      EXPECT_TRUE(received.frames[n - 1] == ExpectedFrame(n * 20)) << "frame " << n;
    }
    // The pack buffer binding is left as the engine's uploads expect it.
    GLint bound = -1;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
  }
}

TEST_F(ReadbackTest, ADestinationWithoutRoomStopsTheCapture) {
  for (bool packBuffers : {false, true}) {
    SCOPED_TRACE(packBuffers ? "pack buffers" : "straight into the slot");
    const FrameDestination full = {[](void*) -> uint8_t* { return nullptr; },
                                   [](void*) { return true; }, nullptr};
    FrameReadback readback;
    FrameReadbackStart(&readback, kWidth, kHeight, packBuffers);
    DrawFrame(10);
    // With pack buffers the first frame is only started; the refusal comes with the next.
    if (packBuffers) {
      EXPECT_TRUE(FrameReadbackFrame(&readback, full));
    }
    EXPECT_FALSE(FrameReadbackFrame(&readback, full));
    FrameReadbackFlush(&readback, full);
  }
}

// A multisampled window: the launcher's antialiasing asks for 2 samples and the capture for an
// alpha channel. The window fills the screen of a private X server, so the screen is its picture.
constexpr int kShownWidth = 64;
constexpr int kShownHeight = 48;

// White on black with slanted edges, none of them symmetric, whose antialiased pixels are blends.
void DrawSlantedTriangle() {
  glViewport(0, 0, kShownWidth, kShownHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kShownWidth, 0, kShownHeight, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1, 1, 1);
  glBegin(GL_TRIANGLES);
  glVertex2f(3.3f, 2.1f);
  glVertex2f(60.7f, 9.4f);
  glVertex2f(21.2f, 45.6f);
  glEnd();
}

// What is wrong with the frames read from a multisampled window on `display`, or "" when nothing
// is: each frame, read straight and through pack buffers, must be the picture the window shows
// after its swap, and that picture must be antialiased (else the window proves nothing).
std::string MultisampledFramesFaultOn(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::string("SDL_Init: ") + SDL_GetError();
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 2);
  if (!SDL_SetVideoMode(kShownWidth, kShownHeight, 24, SDL_OPENGL)) {
    return std::string("no multisampled window: ") + SDL_GetError();
  }
  if (glewInit() != GLEW_OK) return "glewInit failed";
  GLint sampleBuffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  if (sampleBuffers != 1) return "the window is not multisampled";
  for (bool packBuffers : {false, true}) {
    const std::string mode = packBuffers ? "through pack buffers: " : "straight into the slot: ";
    Received received = {std::vector<uint8_t>(FrameReadbackBytes(kShownWidth, kShownHeight)), {}};
    const FrameDestination destination = {ReceivedSlot, ReceivedCommit, &received};
    FrameReadback readback;
    FrameReadbackStart(&readback, kShownWidth, kShownHeight, packBuffers);
    DrawSlantedTriangle();
    if (!FrameReadbackFrame(&readback, destination)) return mode + "the frame was refused";
    // The engine draws the next frame into the window.
    GLint drawBound = -1, readBound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBound);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBound);
    if (drawBound != 0 || readBound != 0) return mode + "the window's framebuffer is not bound";
    if (!FrameReadbackFlush(&readback, destination) || received.frames.size() != 1) {
      return mode + "the frame did not arrive";
    }
    SDL_GL_SwapBuffers();
    glFinish();
    const ScreenPicture shown = ScreenGrab(display);
    if (shown.width != kShownWidth || shown.height != kShownHeight) return "no picture shown";
    bool blended = false;
    for (uint8_t value : shown.rgb) blended = blended || (value != 0 && value != 255);
    if (!blended) return "the picture shown has no antialiased pixel";
    const std::vector<uint8_t>& bgr = received.frames[0];
    for (int y = 0; y < kShownHeight; ++y) {
      for (int x = 0; x < kShownWidth; ++x) {
        const uint8_t* read = &bgr[(size_t(kShownHeight - 1 - y) * kShownWidth + x) * 3];
        const uint8_t* want = &shown.rgb[(size_t(y) * kShownWidth + x) * 3];
        if (read[0] != want[2] || read[1] != want[1] || read[2] != want[0]) {
          char line[128];
          snprintf(line, sizeof line, "pixel (%d, %d) from the top is %d,%d,%d; shown: %d,%d,%d", x,
                   y, read[2], read[1], read[0], want[0], want[1], want[2]);
          return mode + line;
        }
      }
    }
  }
  return "";
}

std::string MultisampledFramesFault() {
  PrivateXServer server(std::to_string(kShownWidth) + "x" + std::to_string(kShownHeight) + "x24",
                        {});
  if (server.display.empty()) return "no private X server";
  const std::string fault = MultisampledFramesFaultOn(server.display);
  SDL_Quit();
  return fault;
}

// Exits with 0 when the frames are right, else writes what is wrong and exits with 1.
[[noreturn]] void MultisampledFramesCheck() {
  const std::string fault = MultisampledFramesFault();
  fputs(fault.c_str(), stderr);
  fflush(stderr);
  _exit(fault.empty() ? 0 : 1);
}

// In a process of its own (a fresh run of this program, in which the shared window of the other
// tests was never opened), on a display of its own.
TEST(ReadbackMultisampledTest, FramesAreThePictureTheWindowShows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MultisampledFramesCheck(), testing::ExitedWithCode(0), "");
}

}  // namespace
