// Debian's stb_image_write as the capture's PNG encoder. Its functions stay private to this file
// (static), so the stb library the player links keeps its own copies and state.
#include "capture/png_encode.h"

#include <limits.h>
#include <stdlib.h>
#include <zlib.h>

// stb's own deflate is slow; zlib at its fastest level is several times quicker on frames.
static unsigned char* PngDeflate(unsigned char* data, int size, int* outSize, int quality) {
  (void)quality;
  uLongf bound = compressBound((uLong)size);
  unsigned char* out = malloc(bound);
  if (!out) return NULL;
  if (compress2(out, &bound, data, (uLong)size, Z_BEST_SPEED) != Z_OK || bound > INT_MAX) {
    free(out);
    return NULL;
  }
  *outSize = (int)bound;
  return out;
}

#define STBIW_ZLIB_COMPRESS PngDeflate
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

void PngEncodeSetUp(void) {
  // stb's filter choice tries all five filters on every row; one fixed filter is five times less
  // work. Paeth predicts rendered pictures best of them.
  stbi_write_force_png_filter = 4;
}

uint8_t* PngEncode(const uint8_t* bgraBottomUp, uint32_t width, uint32_t height, size_t* size) {
  if (width == 0 || height == 0 || (uint64_t)width * 4 > INT_MAX ||
      ((uint64_t)width * 4 + 1) * height > INT_MAX)
    return NULL;
  // The pixels turned top-down and into RGB, the order PNG keeps.
  const size_t row = (size_t)width * 3;
  uint8_t* rgb = malloc(row * height);
  if (!rgb) return NULL;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* from = bgraBottomUp + (size_t)(height - 1 - y) * width * 4;
    uint8_t* to = rgb + (size_t)y * row;
    for (uint32_t x = 0; x < width; ++x, from += 4, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  int length = 0;
  uint8_t* png = stbi_write_png_to_mem(rgb, 0, (int)width, (int)height, 3, &length);
  free(rgb);
  if (!png) return NULL;
  *size = (size_t)length;
  return png;
}

void PngFree(uint8_t* bytes) { free(bytes); }
