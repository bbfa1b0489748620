// What the X server shows of the current SDL window: the pictures a swap put on screen. Mesa's
// software path does not read the front buffer back through OpenGL, so tests that must see a swap
// ask the server. Kept apart from the test files because X11's macros clash with GoogleTest's.
#pragma once

#include <cstdint>

// The window's pixel at (x, y) from its top left as 0xRRGGBB; 0xDEADBEEF when it cannot be read.
uint32_t WindowScreenPixel(int x, int y);
