// The OpenGL capability record and the texture format table. Both are filled once at start-up by
// the player's OpenGL window code (DetectGlCaps, BuildTextureFormatTable) and only read afterwards:
// the engine's materials and passes choose their paths from GlCaps, the texture generator and the
// document loaders pick internal formats from TextureFormatTable. Plain data; nothing here needs
// SDL, and nothing here owns memory.
#pragma once

#include <cstdint>

// One byte per capability, in this order. Every field is a 0/1 flag except textureUnits (1 to 4;
// 2 before detection). Start-up never sets the last two, so the engine never chooses the
// environment-mapped bump-mapping passes.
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

constexpr int kTextureFormatCount = 9;

// The OpenGL internal formats that a document's "texture_format" number (0 to 8) selects.
struct TextureFormatTable {
  uint32_t formats[kTextureFormatCount];
};
