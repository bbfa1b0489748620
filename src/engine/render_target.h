// Render targets: image textures that a layer of the frame renderer draws into and then copies
// from the framebuffer. The frame renderer remakes a target at a new size with RenderTargetResize
// when the size it wants differs; RenderTargetSizeClass is the power-of-two size it wants when
// the driver lacks non-power-of-two textures. The target (an element of the document's image pool)
// owns the OpenGL texture and the pixel buffer made here. Main thread only, context current.
#pragma once

#include <cstdint>

struct ImageTexture;

// Deletes the target's texture and frees its pixel buffer, then makes a new width x height RGB
// texture (3 channels, linear filters) from a new black pixel buffer kept in the target; the
// target's formatIndex is left alone. When the buffer cannot be had, a console line says so and
// the texture is made without initial content.
void RenderTargetResize(uint32_t width, uint32_t height, ImageTexture* target);

// 64 below 128, 128 below 256, else 256.
uint32_t RenderTargetSizeClass(uint32_t size);
