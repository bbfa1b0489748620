#include "engine/render_target.h"

#include <GL/glew.h>

#include <cstdlib>

#include "engine/console.h"
#include "engine/records.h"

void RenderTargetResize(uint32_t width, uint32_t height, ImageTexture* target) {
  GLuint texture = target->glTexture;
  if (texture != 0) glDeleteTextures(1, &texture);
  free(target->pixels);
  target->width = width;
  target->height = height;
  target->channels = 3;
  glGenTextures(1, &texture);
  target->glTexture = texture;
  // Black, so that a target shown before its first copy shows nothing left over in memory.
  const size_t bytes = size_t{width} * height * 3;
  target->pixels = static_cast<uint8_t*>(calloc(bytes ? bytes : 1, 1));
  if (!target->pixels) ConsolePrintf("Out of memory for a %ux%u render target.\n", width, height);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows of 3-byte texels are packed; the default 4-byte row alignment would read past the buffer
  // for widths whose rows are not a multiple of 4 bytes.
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, 3, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
               GL_RGB, GL_UNSIGNED_BYTE, target->pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
}

uint32_t RenderTargetSizeClass(uint32_t size) {
  if (size < 128) return 64;
  if (size < 256) return 128;
  return 256;
}
