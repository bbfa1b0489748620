// Reading frames back: each frame reaches the destination whole, as BGRA rows from the bottom, in
// drawing order, with pack buffers (one frame behind, the last one at the flush) and without them.
#include "capture/readback.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/gl_fixture.h"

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
  std::vector<uint8_t> slot = std::vector<uint8_t>(FrameReadbackBytes(kWidth, kHeight));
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
    Received received;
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

}  // namespace
