#include "texgen/mipmap.h"

#include <GL/glew.h>

#include <cstdlib>

#include "engine/console.h"

namespace {

bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Mean of neighbouring texel pairs in memory order, rounded down.
void HalveLine(const uint8_t* prev, uint8_t* next, size_t texels, uint32_t components) {
  for (size_t i = 0; i < texels; ++i)
    for (uint32_t c = 0; c < components; ++c)
      next[i * components + c] = static_cast<uint8_t>(
          (prev[2 * i * components + c] + prev[(2 * i + 1) * components + c]) >> 1);
}

// Mean of each 2 x 2 block, rounded down; prev's rows are prevWidth texels long.
void HalveBox(const uint8_t* prev, uint32_t prevWidth, uint8_t* next, uint32_t w, uint32_t h,
              uint32_t components) {
  size_t prevRow = static_cast<size_t>(prevWidth) * components;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* top = prev + 2 * y * prevRow;
    const uint8_t* bottom = top + prevRow;
    uint8_t* out = next + static_cast<size_t>(y) * w * components;
    for (uint32_t x = 0; x < w; ++x, top += 2 * components, bottom += 2 * components) {
      for (uint32_t c = 0; c < components; ++c, ++out) {
        uint32_t sum = top[c] + top[components + c] + bottom[c] + bottom[components + c];
        *out = static_cast<uint8_t>(sum >> 2);
      }
    }
  }
}

// Largest unpack alignment that a row of this many bytes satisfies.
GLint RowAlignment(size_t rowBytes) { return rowBytes % 4 == 0 ? 4 : rowBytes % 2 == 0 ? 2 : 1; }

}  // namespace

void TexUploadMipChain(uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t components,
                       uint32_t internalFormat) {
  if ((components == 3 || components == 4) && width > 0 && height > 0) {
    GLenum format = components == 3 ? GL_RGB : GL_RGBA;
    // Power-of-two images keep the chain the textures were always built with. Other sizes are
    // filtered over their real row lengths (halving leaves the last odd row or column out) and
    // uploaded with an alignment that their rows satisfy, so no level comes out sheared.
    bool powerOfTwo = IsPowerOfTwo(width) && IsPowerOfTwo(height);
    const uint8_t* prev = pixels;
    uint8_t* owned = nullptr;
    uint32_t prevWidth = width, prevHeight = height;
    for (GLint level = 1; prevWidth > 1 || prevHeight > 1; ++level) {
      uint32_t w = prevWidth > 1 ? prevWidth / 2 : 1;
      uint32_t h = prevHeight > 1 ? prevHeight / 2 : 1;
      uint8_t* next = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * h * components));
      if (!next) {
        ConsolePrintf("Out of memory making a %ux%u mipmap level.\n", w, h);
        break;
      }
      bool alongLine = prevWidth == 1 || prevHeight == 1 || (powerOfTwo && (w == 1 || h == 1));
      if (alongLine) {
        HalveLine(prev, next, static_cast<size_t>(w) * h, components);
      } else {
        HalveBox(prev, prevWidth, next, w, h, components);
      }
      if (!powerOfTwo) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, RowAlignment(static_cast<size_t>(w) * components));
      } else if (w <= 3 || h <= 3) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, static_cast<GLint>(w < h ? w : h));
      }
      glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(internalFormat),
                   static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, format, GL_UNSIGNED_BYTE,
                   next);
      free(owned);
      owned = next;
      prev = next;
      prevWidth = w;
      prevHeight = h;
    }
    free(owned);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}
