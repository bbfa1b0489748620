// Reads what an X server shows: the whole screen of a display as RGB bytes, for end-to-end tests
// that look at a running program's pictures. Kept apart from the test files because X11's macros
// clash with GoogleTest's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScreenPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows from the top, 3 bytes a pixel; empty when it failed
};

// The screen of `display` (for example ":5") as it is now.
ScreenPicture ScreenGrab(const std::string& display);
