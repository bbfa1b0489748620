// The image decoder of the texture sections: Debian's stb_image, built into the player with every
// block it allocates zeroed (image_decoder.c). Some damaged files make the decoder read its own
// memory where the file never wrote: a progressive JPEG whose scans use Huffman tables it never
// defines, or a colour component that no scan covers. Zeroed, that memory reads the same on every
// run, so such a file decodes to the same pixels every time (an undefined Huffman table decodes
// every symbol as 0) instead of to whatever the heap held, or to a fault. The image-texture and
// cube-map loaders call it; main thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes `size` bytes of any format stb_image reads into tightly packed 8-bit pixels of the
// image's own channel count (1 to 4), rows from the top. Null when the bytes do not decode. The
// caller owns the pixels and frees them with ImageFree.
uint8_t* ImageDecode(const uint8_t* bytes, int size, int* width, int* height, int* channels);

void ImageFree(uint8_t* pixels);

#ifdef __cplusplus
}
#endif
