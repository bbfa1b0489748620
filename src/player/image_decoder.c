// Debian's stb_image compiled as the player's own image decoder, so that its blocks come zeroed
// (see image_decoder.h). The library's code is used as the system's header holds it; only its
// allocator is chosen here. Its functions stay private to this file, so the stb library the
// player also links (for inflating compressed objects) keeps its own.
#include "player/image_decoder.h"

#include <stdlib.h>
#include <string.h>

// realloc that zeroes the bytes by which a block grows.
static void* ZeroedRealloc(void* block, size_t oldSize, size_t newSize) {
  unsigned char* grown = realloc(block, newSize);
  if (grown && newSize > oldSize) memset(grown + oldSize, 0, newSize - oldSize);
  return grown;
}

#define STBI_MALLOC(size) calloc(1, size)
#define STBI_REALLOC_SIZED(block, oldSize, newSize) ZeroedRealloc(block, oldSize, newSize)
#define STBI_FREE(block) free(block)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

uint8_t* ImageDecode(const uint8_t* bytes, int size, int* width, int* height, int* channels) {
  return stbi_load_from_memory(bytes, size, width, height, channels, 0);
}

void ImageFree(uint8_t* pixels) { stbi_image_free(pixels); }
