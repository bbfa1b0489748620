#pragma once
#include <GL/glew.h>
#include <cstdint>
struct GlCaps {
  uint8_t vbo;
  uint8_t pbo;
  uint8_t npot;
  uint8_t dot3;
  uint8_t textureUnits;
  uint8_t nvCombine4;
  uint8_t atiCombine3;
  uint8_t cubemap;
  uint8_t textureCompression;
  uint8_t nvTextureShader;
  uint8_t atiEnvmapBumpmap;
};
struct TextureFormatTable { GLenum formats[9]; };
