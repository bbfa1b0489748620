// A captured frame as PNG bytes: Debian's stb_image_write compiled into the capture library
// (png_encode.c), with zlib's fastest level doing the compression, since a capture writes a file
// per frame and the decoded pixels are the same at every level. The frame writer's thread calls it,
// one frame at a time (stb's row-order switch is a variable of that file).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Encodes width x height RGB bytes whose rows come from the bottom (as OpenGL reads them) into an
// 8-bit RGB PNG whose rows go from the top. Returns the file's bytes, owned by the caller and
// freed with PngFree, and their count in *size; null when out of memory or when the frame is
// empty or beyond 2 GiB.
uint8_t* PngEncode(const uint8_t* rgbBottomUp, uint32_t width, uint32_t height, size_t* size);

void PngFree(uint8_t* bytes);

#ifdef __cplusplus
}
#endif
