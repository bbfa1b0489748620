// Records every glTexImage2D call of the test program, with the unpack alignment in force at the
// call, and passes it on to the driver. Include from exactly one source file of a test program:
// it defines glTexImage2D there, which the program's own calls bind to.
#pragma once

#include <GL/glew.h>
#include <dlfcn.h>

#include <vector>

struct TexUpload {
  GLint level;
  GLint internalFormat;
  GLsizei width;
  GLsizei height;
  GLenum format;
  GLint alignment;
};

inline std::vector<TexUpload>& RecordedUploads() {
  static std::vector<TexUpload> uploads;
  return uploads;
}

extern "C" void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                             GLsizei height, GLint border, GLenum format, GLenum type,
                             const void* pixels) {
  using Real = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glTexImage2D"));
  GLint alignment = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  RecordedUploads().push_back({level, internalFormat, width, height, format, alignment});
  real(target, level, internalFormat, width, height, border, format, type, pixels);
}
