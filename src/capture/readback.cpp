#include "capture/readback.h"

#include <GL/glew.h>

#include <cstring>

namespace {

// Reads the frame into `destination` (an address, or an offset in the bound pack buffer): from
// the back buffer, or from the framebuffer it is resolved into. The window's framebuffer is bound
// again after, as the engine draws into it.
void ReadBackBuffer(const FrameReadback* readback, void* destination) {
  const GLint width = static_cast<GLint>(readback->width);
  const GLint height = static_cast<GLint>(readback->height);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadBuffer(GL_BACK);
  if (readback->resolveFramebuffer != 0) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, readback->resolveFramebuffer);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readback->resolveFramebuffer);
  }
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, destination);
  if (readback->resolveFramebuffer != 0) glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A single-sample framebuffer of the frame's size and the window's colour format, when the
// window is multisampled and the driver can resolve it by a blit; none otherwise.
void ResolveStart(FrameReadback* readback) {
  readback->resolveFramebuffer = 0;
  readback->resolveRenderbuffer = 0;
  GLint sampleBuffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  if (sampleBuffers == 0 || !GLEW_ARB_framebuffer_object) return;
  // A resolving blit wants the same format on both sides.
  GLint alphaBits = 0;
  glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
  GLuint renderbuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, alphaBits > 0 ? GL_RGBA8 : GL_RGB8,
                        static_cast<GLsizei>(readback->width),
                        static_cast<GLsizei>(readback->height));
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    return;
  }
  readback->resolveFramebuffer = framebuffer;
  readback->resolveRenderbuffer = renderbuffer;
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
  ResolveStart(readback);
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
  if (readback->resolveFramebuffer != 0) {
    GLuint framebuffer = readback->resolveFramebuffer;
    GLuint renderbuffer = readback->resolveRenderbuffer;
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
  }
  readback->resolveFramebuffer = 0;
  readback->resolveRenderbuffer = 0;
  return goesOn;
}
