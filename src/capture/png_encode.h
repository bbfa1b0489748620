// A captured frame as PNG bytes: Debian's stb_image_write compiled into the capture library
// (png_encode.c), with zlib's fastest level doing the compression, since a capture writes a file
// per frame and the decoded pixels are the same at every level. The frame writer's threads call
// it, each on frames of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sets the encoder's one setting, shared by every thread: call before any encoding starts.
void PngEncodeSetUp(void);

// Encodes width x height BGRA pixels whose rows come from the bottom (as OpenGL reads them) into an
// 8-bit RGB PNG whose rows go from the top; the alpha bytes are not looked at. Returns the file's
// bytes, owned by the caller and freed with PngFree, and their count in *size; null when out of
// memory or when the frame is empty or beyond 2 GiB.
uint8_t* PngEncode(const uint8_t* bgraBottomUp, uint32_t width, uint32_t height, size_t* size);

void PngFree(uint8_t* bytes);

#ifdef __cplusplus
}
#endif
