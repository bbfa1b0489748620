#include "capture/readback.h"

#include <GL/glew.h>

#include <cstring>

namespace {

void ReadBackBuffer(const FrameReadback* readback, void* destination) {
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, static_cast<GLsizei>(readback->width), static_cast<GLsizei>(readback->height),
               GL_BGRA, GL_UNSIGNED_BYTE, destination);
}

// Hands the frame held in pack buffer `index` to the destination.
bool HandOver(FrameReadback* readback, uint32_t index, const FrameDestination& destination) {
  uint8_t* slot = destination.slot(destination.user);
  if (!slot) return false;
  const size_t bytes = FrameReadbackBytes(readback->width, readback->height);
  glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, readback->packBuffers[index]);
  const void* pixels = glMapBufferARB(GL_PIXEL_PACK_BUFFER_ARB, GL_READ_ONLY_ARB);
  if (pixels) {
    memcpy(slot, pixels, bytes);
    glUnmapBufferARB(GL_PIXEL_PACK_BUFFER_ARB);
  } else {
    glGetBufferSubDataARB(GL_PIXEL_PACK_BUFFER_ARB, 0, static_cast<GLsizeiptrARB>(bytes), slot);
  }
  glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
  return destination.commit(destination.user);
}

}  // namespace

bool FrameReadbackWantsPackBuffers() {
  if (!GLEW_ARB_pixel_buffer_object || !GLEW_ARB_vertex_buffer_object) return false;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const bool software = !renderer || strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") ||
                        strstr(renderer, "Software") || strstr(renderer, "GDI Generic");
  return !software;
}

void FrameReadbackStart(FrameReadback* readback, uint32_t width, uint32_t height,
                        bool packBuffers) {
  readback->width = width;
  readback->height = height;
  readback->next = 0;
  readback->pending = false;
  readback->usesPackBuffers = packBuffers;
  if (!readback->usesPackBuffers) return;
  glGenBuffersARB(2, readback->packBuffers);
  for (GLuint buffer : readback->packBuffers) {
    glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, buffer);
    glBufferDataARB(GL_PIXEL_PACK_BUFFER_ARB,
                    static_cast<GLsizeiptrARB>(FrameReadbackBytes(width, height)), nullptr,
                    GL_STREAM_READ_ARB);
  }
  glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
}

bool FrameReadbackFrame(FrameReadback* readback, const FrameDestination& destination) {
  if (!readback->usesPackBuffers) {
    uint8_t* slot = destination.slot(destination.user);
    if (!slot) return false;
    ReadBackBuffer(readback, slot);
    return destination.commit(destination.user);
  }
  const uint32_t current = readback->next;
  glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, readback->packBuffers[current]);
  ReadBackBuffer(readback, nullptr);
  glBindBufferARB(GL_PIXEL_PACK_BUFFER_ARB, 0);
  // The previous frame's copy has had a whole frame's drawing to finish.
  const bool goesOn = !readback->pending || HandOver(readback, current ^ 1, destination);
  readback->pending = true;
  readback->next = current ^ 1;
  return goesOn;
}

bool FrameReadbackFlush(FrameReadback* readback, const FrameDestination& destination) {
  // The last frame read is in the pack buffer before `next`.
  const bool goesOn = !readback->pending || HandOver(readback, readback->next ^ 1, destination);
  readback->pending = false;
  if (readback->usesPackBuffers) glDeleteBuffersARB(2, readback->packBuffers);
  readback->usesPackBuffers = false;
  return goesOn;
}
