/*
 * Opens one SDL OpenGL window per process, shared by every test, and provides a gtest fixture that
 * reads pixels, texture levels and feedback-mode polygons back. SetUp opens or reuses the window
 * through GlTestWindowOpen, then clears pending GL errors, so each test starts with an empty error
 * state.
 */
#include "support/gl_fixture.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Set only after every step succeeds, so a failed attempt is tried again in full by the next call.
bool windowOpen = false;
}

bool GlTestWindowOpen(int width, int height) {
  // Once open, the window keeps its first size; later arguments are ignored.
  if (windowOpen) return true;
#ifndef _WIN32
  // Without an X display SDL would quietly fall back to a terminal driver that has no OpenGL; ask
  // for X11 so the failure names the display.
  setenv("SDL_VIDEODRIVER", "x11", 0);
#endif
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    ADD_FAILURE() << "SDL_Init failed (is there a display? run under xvfb-run -a): "
                  << SDL_GetError();
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  if (!SDL_SetVideoMode(width, height, 24, SDL_OPENGL)) {
    ADD_FAILURE() << "SDL_SetVideoMode failed: " << SDL_GetError();
    return false;
  }
  // glewInit needs a current context, so it must follow SDL_SetVideoMode.
  if (glewInit() != GLEW_OK) {
    ADD_FAILURE() << "glewInit failed";
    return false;
  }
  windowOpen = true;
  return true;
}

void GlTest::SetUp() {
  ASSERT_TRUE(GlTestWindowOpen());
  // glGetError clears one flag per call, so it loops until none is left, and errors from an
  // earlier test are not blamed on this one.
  while (glGetError() != GL_NO_ERROR) {
  }
}

std::vector<uint8_t> GlTest::ReadPixelsRgba(int x, int y, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // Rows are packed without padding, matching the width*height*4 buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

std::vector<uint8_t> GlTest::ReadTextureRgba(GLuint texture, int level) {
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint width = 0, height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &height);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

std::vector<GlTest::FeedbackPolygon> GlTest::FeedbackPolygons(const std::function<void()>& draw) {
  // Size is counted in floats; when draw produces more than that, glRenderMode returns a negative
  // count.
  std::vector<GLfloat> buffer(1 << 20);
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  const GLint used = glRenderMode(GL_RENDER);
  std::vector<FeedbackPolygon> polygons;
  if (used < 0) {
    ADD_FAILURE() << "the feedback buffer overflowed";
    return polygons;
  }
  // Each entry is a token followed by its values: a polygon its vertex count and the vertices,
  // the other primitives a fixed number of vertices; only polygons are kept.
  for (GLint at = 0; at < used;) {
    const GLint token = static_cast<GLint>(buffer[at++]);
    GLint vertices = 0;
    switch (token) {
      case GL_POLYGON_TOKEN:
        vertices = static_cast<GLint>(buffer[at++]);
        break;
      case GL_POINT_TOKEN:
      case GL_BITMAP_TOKEN:
      case GL_DRAW_PIXEL_TOKEN:
      case GL_COPY_PIXEL_TOKEN:
        // In GL_3D each vertex is three values: these tokens carry one vertex, lines two (6
        // values).
        at += 3;
        continue;
      case GL_LINE_TOKEN:
      case GL_LINE_RESET_TOKEN:
        at += 6;
        continue;
      case GL_PASS_THROUGH_TOKEN:
        at += 1;
        continue;
      default:
        ADD_FAILURE() << "unknown feedback token " << token;
        return polygons;
    }
    FeedbackPolygon polygon;
    // The bound stops a truncated polygon at the written values; a triangle takes 11 values:
    // token, count 3, then 9 coordinates.
    for (GLint v = 0; v < vertices && at + 3 <= used; ++v, at += 3)
      polygon.push_back({buffer[at], buffer[at + 1], buffer[at + 2]});
    polygons.push_back(polygon);
  }
  return polygons;
}
