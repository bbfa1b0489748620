// The Maze tiles, the ease table and the maze kind: known values, and whole images against a
// reference that blends the four corners of each cell bilinearly.
#include "texgen/maze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "texgen/generators.h"

namespace {

class Maze : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MazeTilesInit(); }
};

std::vector<uint8_t> GenerateMaze(float r, float g, float b, float level, float field,
                                  float fullness, uint32_t size = 256) {
  TexGenParams params{};
  params.kind = 3;
  const float values[6] = {r, g, b, level, field, fullness};
  for (int i = 0; i < 6; ++i) params.values[i] = values[i];
  std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 3, 0x77);
  TexGenerator generator{&params, pixels.data()};
  TexGenGenerate(&generator, size);
  return pixels;
}

// Exact tile value before easing: 255 times the bilinear weight of the lit corners, truncated.
int ExactTileValue(uint32_t shape, long m, long x, long y) {
  long topLeft = (m - x) * (m - y), topRight = x * (m - y), bottomLeft = (m - x) * y,
       bottomRight = x * y;
  long lit[4] = {topLeft, bottomLeft + bottomRight, topRight + bottomLeft,
                 topRight + bottomLeft + bottomRight};
  return static_cast<int>(255 * lit[shape] / (m * m));
}

TEST_F(Maze, EaseTableFollowsTheQuarterCosine) {
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(MazeEaseTable[i], std::lround(255 * (1 - std::cos(i / 256.0 * M_PI / 2)))) << i;
  const int telling[][2] = {{0, 0},    {1, 0},     {16, 1},    {32, 5},   {64, 19},
                            {128, 75}, {192, 157}, {254, 252}, {255, 253}};
  for (const auto& t : telling) EXPECT_EQ(MazeEaseTable[t[0]], t[1]) << t[0];
}

TEST_F(Maze, TileShapesAreTheExactBlendOrOneBelowIn152Texels) {
  int below = 0;
  std::vector<uint8_t> tile(128 * 128);
  for (uint32_t k = 1; k <= 7; ++k) {
    uint32_t n = 1u << k;
    for (uint32_t shape = 0; shape < 4; ++shape) {
      MazeTileFill(tile.data(), n, shape);
      for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
          int exact = ExactTileValue(shape, n - 1, x, y);
          int got = tile[y * n + x];
          ASSERT_TRUE(got == exact || got == exact - 1)
              << "n " << n << " shape " << shape << " " << x << "," << y;
          below += got != exact;
          if (shape == 0) {
            ASSERT_EQ(got, exact);
          }
        }
      const uint8_t* eased = MazeTiles[(k - 1) * 4 + shape];
      for (uint32_t i = 0; i < n * n; ++i) ASSERT_EQ(eased[i], MazeEaseTable[tile[i]]);
    }
  }
  EXPECT_EQ(below, 152);
}

// The maze by a different road: per pixel, its cell's four corners from the grid and the eased
// bilinear blend of the lit ones, allowing the tiles' one-below texels.
// A real rounded to f32 through a volatile store, which no optimisation can fold away (two plain
// casts side by side lose their rounding to GCC 12's vectorizer), so the reference stays exact
// at -O3.
float F32(double value) {
  volatile float stored = static_cast<float>(value);
  return stored;
}

void ExpectMazeMatchesReference(const float colour[3], int level, float field, float fullness,
                                uint32_t size) {
  std::vector<uint8_t> image = GenerateMaze(colour[0], colour[1], colour[2],
                                            static_cast<float>(level), field, fullness, size);
  uint32_t cell = 1u << level, g = size / cell;
  uint32_t state = static_cast<uint32_t>(static_cast<int64_t>(field));
  float bias = F32(2.0 * fullness - 1);
  std::vector<std::vector<int>> grid(g + 1, std::vector<int>(g + 1));
  for (uint32_t i = 0; i <= g; ++i)
    for (uint32_t j = 0; j <= g; ++j) {
      state = state * 1103515245u + 12345u;
      uint32_t r = (state >> 16) & 0x7FFF;
      float v = F32(std::min(1.0, std::max(0.0, r / 32768.0 + bias)));
      grid[i][j] = fullness == 0.5f ? r > 16384 : v > 0.5f;
    }
  auto corner = [&](uint32_t i, uint32_t j) { return grid[i % g][j % g]; };
  long m = cell - 1;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const uint8_t* pixel = &image[(static_cast<size_t>(y) * size + x) * 3];
      if (x >= g * cell || y >= g * cell) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(pixel[c], 0) << "uncovered " << x << "," << y;
        continue;
      }
      uint32_t i = y / cell, j = x / cell;
      long u = x % cell, v = y % cell;
      int a = corner(i, j), b = corner(i, j + 1), e = corner(i + 1, j), d = corner(i + 1, j + 1);
      long weight = a * (m - u) * (m - v) + b * u * (m - v) + e * (m - u) * v + d * u * v;
      int exact = static_cast<int>(255 * weight / (m * m));
      for (int c = 0; c < 3; ++c) {
        int got = pixel[c];
        if (a + b + e + d == 4) {
          ASSERT_EQ(got, static_cast<int>(255 * static_cast<double>(colour[c]))) << x << "," << y;
        } else {
          int high = static_cast<int>(MazeEaseTable[exact] * static_cast<double>(colour[c]));
          int low =
              exact > 0
                  ? static_cast<int>(MazeEaseTable[exact - 1] * static_cast<double>(colour[c]))
                  : high;
          ASSERT_TRUE(got == high || got == low)
              << "level " << level << " field " << field << " at " << x << "," << y << ": " << got
              << " vs " << high;
        }
      }
    }
}

TEST_F(Maze, ImagesMatchTheBilinearCornerBlend) {
  const float white[3] = {1, 1, 1}, tint[3] = {0.9f, 0.55f, 0.2f};
  for (int level = 1; level <= 7; ++level) ExpectMazeMatchesReference(white, level, 17, 0.5f, 256);
  ExpectMazeMatchesReference(tint, 3, 4242, 0.35f, 256);
  ExpectMazeMatchesReference(tint, 5, -99, 0.7f, 256);
  ExpectMazeMatchesReference(white, 2, 3, 0.5f, 64);
}

TEST_F(Maze, SizeNotAMultipleOfTheCellLeavesTheRestBlack) {
  const float white[3] = {1, 1, 1};
  ExpectMazeMatchesReference(white, 2, 5, 0.6f, 10);
  ExpectMazeMatchesReference(white, 3, 5, 0.6f, 6);
}

TEST_F(Maze, EightByEightExample) {
  std::vector<uint8_t> image = GenerateMaze(1, 1, 1, 2, 0, 0.5f, 8);
  const uint8_t row0[8] = {0, 34, 127, 253, 253, 127, 34, 0};
  for (int x = 0; x < 8; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image[x * 3 + c], row0[x]) << x;
  // Cells (0, 0) and (1, 1) take case 6, the other two case 9: the mirror image of each other.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(image[(y * 8 + x) * 3], image[(y * 8 + (7 - x)) * 3]) << x << "," << y;
      EXPECT_EQ(image[(y * 8 + x) * 3], image[((7 - y) * 8 + x) * 3]) << x << "," << y;
    }
}

TEST_F(Maze, FullnessZeroIsBlackAndOneIsTheFullColour) {
  for (uint8_t byte : GenerateMaze(1, 1, 1, 3, 5, 0)) ASSERT_EQ(byte, 0);
  std::vector<uint8_t> full = GenerateMaze(1, 0.5f, 0.2f, 3, 5, 1);
  for (size_t i = 0; i < full.size(); i += 3) {
    ASSERT_EQ(full[i], 255);
    ASSERT_EQ(full[i + 1], 127);
    ASSERT_EQ(full[i + 2], 51);
  }
}

// The first field whose first random step gives r; fields up to 2^24 are exact as floats.
float FieldWhoseFirstStepIs(uint32_t r) {
  for (uint32_t field = 0; field < (1u << 24); ++field)
    if ((((field * 1103515245u + 12345u) >> 16) & 0x7FFF) == r) return static_cast<float>(field);
  ADD_FAILURE() << "no field gives " << r;
  return 0;
}

TEST_F(Maze, HalfFullnessTurnsACornerOnOnlyAbove16384) {
  // The top-left pixel of the first cell shows its top-left corner alone: 0 when off.
  for (uint32_t r : {16383u, 16384u, 16385u}) {
    std::vector<uint8_t> image = GenerateMaze(1, 1, 1, 7, FieldWhoseFirstStepIs(r), 0.5f);
    EXPECT_EQ(image[0] != 0, r > 16384) << r;
  }
}

TEST_F(Maze, SizeParameterRoundsToEvenAndIsLimited) {
  struct Case {
    float value;
    float sameAs;
  } cases[] = {{0, 1}, {0.4f, 1}, {-8, 1}, {2.5f, 2}, {3.5f, 4}, {7.6f, 7}, {1e9f, 7}};
  for (const Case& c : cases)
    EXPECT_EQ(GenerateMaze(1, 1, 1, c.value, 11, 0.5f), GenerateMaze(1, 1, 1, c.sameAs, 11, 0.5f))
        << c.value;
  EXPECT_NE(GenerateMaze(1, 1, 1, 2.5f, 11, 0.5f), GenerateMaze(1, 1, 1, 3, 11, 0.5f));
}

TEST_F(Maze, ImageTilesAcrossItsEdges) {
  std::vector<uint8_t> image = GenerateMaze(1, 1, 1, 4, 123, 0.5f);
  auto at = [&](int x, int y) { return image[(y * 256 + x) * 3]; };
  // A cell in the last column blends towards the first column's corners: the texel beside the
  // right edge is bright exactly when the texel at the left edge is.
  for (int y = 0; y < 256; ++y) {
    EXPECT_EQ(at(255, y) > 200, at(0, y) > 200) << y;
    EXPECT_EQ(at(y, 255) > 200, at(y, 0) > 200) << y;
  }
}

TEST_F(Maze, BlendTexelsReach253BesideFullCellsOf255) {
  std::vector<uint8_t> image = GenerateMaze(1, 1, 1, 4, 77, 0.5f);
  int brightestBlend = 0, full = 0;
  for (uint32_t cy = 0; cy < 16; ++cy)
    for (uint32_t cx = 0; cx < 16; ++cx) {
      bool allFull = true;
      int top = 0;
      for (uint32_t v = 0; v < 16; ++v)
        for (uint32_t u = 0; u < 16; ++u) {
          int t = image[(((cy * 16 + v) * 256) + cx * 16 + u) * 3];
          allFull = allFull && t == 255;
          top = std::max(top, t);
        }
      if (allFull)
        ++full;
      else
        brightestBlend = std::max(brightestBlend, top);
    }
  EXPECT_GT(full, 0);
  EXPECT_EQ(brightestBlend, 253);
}

TEST_F(Maze, SameParametersSameImageWhateverRanBetween) {
  std::vector<uint8_t> first = GenerateMaze(1, 0.7f, 0.3f, 3, 2024, 0.45f);
  TexGenParams noise{};
  noise.kind = 5;
  noise.values[0] = noise.values[1] = noise.values[2] = 1;
  noise.values[3] = 99;
  std::vector<uint8_t> scratch(256 * 256 * 3);
  TexGenerator other{&noise, scratch.data()};
  TexGenGenerate(&other, 256);
  EXPECT_EQ(GenerateMaze(1, 0.7f, 0.3f, 3, 2024, 0.45f), first);
}

}  // namespace
