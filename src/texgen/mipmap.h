// Mip chain upload: builds every level below level 0 with a box filter and uploads it to the
// texture bound to GL_TEXTURE_2D. Called by the texture graph's output nodes and by the
// image-texture loader after they have uploaded level 0 themselves. The caller's pixels are only
// read; every level made here is freed before the call returns. Needs a current OpenGL context.
#pragma once

#include <cstdint>

// Uploads levels 1 down to 1 x 1 for 3 (RGB) or 4 (RGBA) components; other counts get no levels.
// Leaves GL_UNPACK_ALIGNMENT at 4.
void TexUploadMipChain(uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t components,
                       uint32_t internalFormat);
