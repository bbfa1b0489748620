// Test fixture for everything that needs a real OpenGL context: one SDL 1.2 OpenGL window per test
// program (under Xvfb with Mesa's llvmpipe in CI), GLEW initialised, and helpers that read state
// and pixels back. A missing display is a failure, never a skip.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// Opens the shared window once (width x height, 24-bit colour, depth buffer) and makes its context
// current; returns false and records a test failure when no window or no GLEW could be had.
bool GlTestWindowOpen(int width = 256, int height = 256);

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Reads the current read buffer back as RGBA bytes, rows from the bottom as OpenGL gives them.
  static std::vector<uint8_t> ReadPixelsRgba(int x, int y, int width, int height);
  // Reads level `level` of the 2D texture bound to GL_TEXTURE_2D as RGBA bytes.
  static std::vector<uint8_t> ReadTextureRgba(GLuint texture, int level);
  // Runs `draw` in feedback mode and returns, polygon by polygon in drawing order, the window
  // coordinates (x, y, depth) of the vertices of every polygon OpenGL would have rasterised:
  // culled and wholly clipped polygons are not among them. Shows where geometry lands exactly,
  // where pixels would only show it to the nearest pixel.
  using FeedbackPolygon = std::vector<std::array<float, 3>>;
  static std::vector<FeedbackPolygon> FeedbackPolygons(const std::function<void()>& draw);
};
