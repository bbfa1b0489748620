// The PNG encoder: what it writes decodes (through the player's own stb_image decoder) to exactly
// the frame it was given, turned top-down.
#include "capture/png_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/image_decoder.h"

namespace {

// A frame whose every byte differs from its neighbours in row, column and channel, so a swapped
// row, channel or column shows.
std::vector<uint8_t> PatternFrame(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  // Each byte steps by 7 along a row and each row adds 13 more, wrapping at 256: with width 5,
  // byte 1 is 7, and byte 20, the first of row 1, is 20*7+13 = 153.
  for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t(i * 7 + (i / (width * 4)) * 13);
  return bgra;
}

std::string Encode(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
  // Set up before every encode, so each call stands alone; a failed encode gives an empty string,
  // which the case's assertion catches.
  PngEncodeSetUp();
  size_t size = 0;
  uint8_t* png = PngEncode(bgra.data(), width, height, &size);
  if (!png) return "";
  std::string bytes(reinterpret_cast<char*>(png), size);
  PngFree(png);
  return bytes;
}

TEST(PngEncodeTest, DecodesToTheFrameTopDown) {
  struct Case {
    const char* name;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"one pixel", 1, 1},
      {"odd width and height", 5, 3},
      {"wider than a deflate window row", 1031, 4},
      {"frame sized", 320, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bgra = PatternFrame(c.width, c.height);
    std::string png = Encode(bgra, c.width, c.height);
    ASSERT_FALSE(png.empty());
    // Encoding the same frame twice must give identical bytes.
    EXPECT_EQ(png, Encode(bgra, c.width, c.height)) << "same frame, same bytes";

    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = ImageDecode(reinterpret_cast<const uint8_t*>(png.data()), int(png.size()),
                                  &width, &height, &channels);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, int(c.width));
    EXPECT_EQ(height, int(c.height));
    // Three channels decoded, so the given alpha byte is never compared.
    EXPECT_EQ(channels, 3);
    for (uint32_t y = 0; y < c.height; ++y) {
      // The given frame is stored bottom-up: with height 3, the top decoded row 0 is given row 2.
      const uint8_t* bottomUpRow = bgra.data() + size_t(c.height - 1 - y) * c.width * 4;
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint8_t* decoded = pixels + (size_t(y) * c.width + x) * 3;
        const uint8_t* given = bottomUpRow + size_t(x) * 4;
        // Decoded order is red, green, blue against the given blue, green, red; the assertion
        // stops at the first wrong pixel rather than reporting every one.
        ASSERT_TRUE(decoded[0] == given[2] && decoded[1] == given[1] && decoded[2] == given[0])
            << "pixel " << x << " of row " << y << " from the top";
      }
    }
    ImageFree(pixels);
  }
}

TEST(PngEncodeTest, RefusesAnEmptyFrame) {
  uint8_t pixel[4] = {1, 2, 3, 4};
  size_t size = 0;
  // A zero width or a zero height each give no PNG.
  EXPECT_EQ(PngEncode(pixel, 0, 1, &size), nullptr);
  EXPECT_EQ(PngEncode(pixel, 1, 0, &size), nullptr);
}

}  // namespace
