// Reading each captured frame back from OpenGL into the writer's queue. The capture run calls
// FrameReadbackFrame once per frame, after the frame is drawn and before it is shown, and
// FrameReadbackFlush once at the end.
//
// Frames are read as BGRA, the order in which drivers keep their colour buffers, so the read is a
// plain copy wherever the buffer has an alpha channel (the capture asks for one). On a hardware
// driver the read goes into one of two pixel-pack buffers and its pixels are taken one frame
// later, so drawing does not wait for the copy. A software renderer (Mesa's llvmpipe) reads on the
// CPU either way, and a pack buffer would only add a second copy: there the pixels go straight
// into the writer's buffer.
//
// A multisampled window (the launcher's antialiasing) is first resolved into a single-sample
// framebuffer object by a framebuffer blit, and the frame is read from there: the resolve the
// window's swap makes of the same buffer (pixel for pixel under llvmpipe, as a test checks), so
// the frames are the pictures the player shows, at about the cost of the swap the capture skips.
// Reading the multisampled back buffer itself is not a resolve everywhere: Mesa's llvmpipe gives
// each pixel's first sample, the picture without its antialiasing. A driver without framebuffer
// blits has its back buffer read as it is. The blit obeys the scissor test, which the engine
// never enables.
//
// Main thread only, with the capture's OpenGL context current.
#pragma once

#include <cstddef>
#include <cstdint>

// Where frames go: `slot` gives the buffer for the next frame's width x height BGRA bytes (rows
// from the bottom, as OpenGL reads them), or null when no more frames are wanted; `commit` hands
// the filled buffer over and returns false when the frames can no longer be written.
struct FrameDestination {
  uint8_t* (*slot)(void* user);
  bool (*commit)(void* user);
  void* user;
};

struct FrameReadback {
  uint32_t width;
  uint32_t height;
  bool usesPackBuffers;
  uint32_t packBuffers[2];       // OpenGL buffer names
  uint32_t next;                 // the pack buffer the next frame is read into
  bool pending;                  // the other pack buffer holds a frame not yet handed over
  uint32_t resolveFramebuffer;   // OpenGL framebuffer name, 0 when the back buffer is read as it is
  uint32_t resolveRenderbuffer;  // its colour buffer
};

// The bytes of one frame.
inline size_t FrameReadbackBytes(uint32_t width, uint32_t height) {
  return size_t(width) * height * 4;
}

// Whether the reads should go through pack buffers: the driver has them and draws in hardware.
bool FrameReadbackWantsPackBuffers();

// Prepares the reads of width x height frames, through pack buffers or not, and, when the window
// is multisampled, the framebuffer its frames are resolved into.
void FrameReadbackStart(FrameReadback* readback, uint32_t width, uint32_t height, bool packBuffers);

// Reads the back buffer's frame. With pack buffers the frame before it, when one is pending, goes
// to `destination` now; otherwise this frame goes at once. False when the destination failed.
bool FrameReadbackFrame(FrameReadback* readback, const FrameDestination& destination);

// Hands the pending frame, if any, to `destination`, and releases the pack buffers and the
// resolve's framebuffer.
bool FrameReadbackFlush(FrameReadback* readback, const FrameDestination& destination);
