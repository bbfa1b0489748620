// The OpenGL side of the fuzz targets whose loaders upload textures and buffer objects: one small
// window for the whole process, opened the way the player opens its own (window, capability
// report, format table, fixed state), and a sweep that deletes what one input made, so every input
// starts from the objects a fresh process has. Needs an X display; tools/fuzz.sh starts a virtual
// one when there is none.
#pragma once

#include <GL/glew.h>
#include <sanitizer/lsan_interface.h>

#include <cstdlib>
#include <vector>

#include "engine/gl_caps.h"
#include "player/gl_window.h"

struct FuzzGl {
  GlCaps caps;
  TextureFormatTable formats;
};

inline const FuzzGl& FuzzGlContext() {
  static FuzzGl gl = [] {
    FuzzGl made = {};
    setenv("SDL_VIDEODRIVER", "x11", 0);
    char program[] = "fuzz";
    char* argv[] = {program, nullptr};
    // The driver's own start-up allocations stay for the process; they are not the loaders'.
    __lsan_disable();
    bool ok = OpenGlWindow(64, 64, 0, 0, 0) && DetectGlCaps(&made.caps, 1, 1, argv);
    if (ok) {
      BuildTextureFormatTable(&made.formats);
      SetFixedGlState(0);
    }
    __lsan_enable();
    if (!ok) abort();
    return made;
  }();
  return gl;
}

// Mesa hands out texture and buffer names in increasing order and does not reuse deleted ones, so
// the objects an input made are the names from the previous sweep's probe up to a new probe.
inline void FuzzGlDeleteNames(void (*generate)(GLsizei, GLuint*),
                              void (*remove)(GLsizei, const GLuint*), GLuint* mark) {
  GLuint next = 0;
  generate(1, &next);
  std::vector<GLuint> names;
  for (GLuint name = *mark; name <= next; ++name) names.push_back(name);
  remove(GLsizei(names.size()), names.data());
  *mark = next + 1;
}

inline void FuzzGlDeleteObjects() {
  static GLuint textureMark = 1, bufferMark = 1;
  FuzzGlDeleteNames([](GLsizei n, GLuint* names) { glGenTextures(n, names); },
                    [](GLsizei n, const GLuint* names) { glDeleteTextures(n, names); },
                    &textureMark);
  FuzzGlDeleteNames([](GLsizei n, GLuint* names) { glGenBuffersARB(n, names); },
                    [](GLsizei n, const GLuint* names) { glDeleteBuffersARB(n, names); },
                    &bufferMark);
  while (glGetError() != GL_NO_ERROR) {
  }
}
