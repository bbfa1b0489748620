/*
 * Draws a maze-like picture: a (g + 1) x (g + 1) grid of random on/off points, seeded from the
 * parameters, frames g x g cells, and each cell is painted from its four corner points using a
 * precomputed gradient tile. MazeGenerate calls MazeTilesInit first, which builds the shared
 * MazeTiles once; MazeTileFill fills each tile and MazeEaseTable then remaps its texels. kCases
 * picks a tile and its orientation for each corner pattern, DrawCell copies that tile through a
 * per-channel colour table, and FillCell covers cells whose corners are all set. Each maze reseeds
 * the shared TexGenRandomState.
 */
#include "texgen/maze.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/console.h"
#include "engine/numeric.h"
#include "texgen/random.h"

// The tiles by level and shape, at index (k - 1) * 4 + shape for side 2^k; null until
// MazeTilesInit succeeds.
uint8_t** MazeTiles = nullptr;

const uint8_t MazeEaseTable[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   1,   1,   1,   1,   1,   1,   2,
    2,   2,   2,   2,   3,   3,   3,   3,   3,   4,   4,   4,   5,   5,   5,   6,   6,   6,   7,
    7,   7,   8,   8,   8,   9,   9,   10,  10,  11,  11,  11,  12,  12,  13,  13,  14,  14,  15,
    15,  16,  17,  17,  18,  18,  19,  19,  20,  21,  21,  22,  23,  23,  24,  24,  25,  26,  27,
    27,  28,  29,  29,  30,  31,  32,  32,  33,  34,  35,  35,  36,  37,  38,  39,  40,  40,  41,
    42,  43,  44,  45,  46,  47,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,
    60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  74,  75,  76,  77,  78,  79,
    80,  81,  83,  84,  85,  86,  87,  88,  90,  91,  92,  93,  94,  96,  97,  98,  99,  101, 102,
    103, 104, 106, 107, 108, 109, 111, 112, 113, 115, 116, 117, 119, 120, 121, 123, 124, 125, 127,
    128, 129, 131, 132, 133, 135, 136, 138, 139, 140, 142, 143, 145, 146, 147, 149, 150, 152, 153,
    155, 156, 157, 159, 160, 162, 163, 165, 166, 168, 169, 171, 172, 174, 175, 176, 178, 179, 181,
    182, 184, 185, 187, 188, 190, 192, 193, 195, 196, 198, 199, 201, 202, 204, 205, 207, 208, 210,
    211, 213, 214, 216, 218, 219, 221, 222, 224, 225, 227, 228, 230, 232, 233, 235, 236, 238, 239,
    241, 242, 244, 246, 247, 249, 250, 252, 253,
};

namespace {

constexpr uint32_t kLevels = 7;
constexpr uint32_t kShapes = 4;

// Which tile a corner case reads and how the cell's column u and row v map onto it: the tile row
// comes from v (or from u for the transposed cases), each of the two possibly mirrored.
struct CaseLayout {
  uint8_t shape;
  bool rowFromU;
  bool rowFlip;
  bool colFlip;
};

// Indexed by case = 8a + 4b + 2e + d (top left, top right, bottom left, bottom right); cases 0
// and 15 read no tile.
const CaseLayout kCases[16] = {
    {0, false, false, false}, {0, false, true, true},   {0, false, true, false},
    {1, false, false, false}, {0, false, false, true},  {1, true, false, false},
    {2, false, false, false}, {3, false, false, false}, {0, false, false, false},
    {2, false, false, true},  {1, true, true, false},   {3, false, false, true},
    {1, false, true, false},  {3, false, true, false},  {3, false, true, true},
    {0, false, false, false},
};

// Reads texel base + v * dv + u * du, where a flip starts at the last tile row or column and steps
// back. Example: cell 4 with both flips gives base 15, dv -4 and du -1, so pixel (u 1, v 2) reads
// texel 6, which is tile row 1, column 2.
void DrawCell(const CaseLayout& layout, const uint8_t* tile, uint32_t cell,
              const uint8_t lut[3][256], uint8_t* out, size_t rowBytes) {
  int64_t w = cell - 1;
  int64_t base = 0, du, dv;
  int64_t side = cell;
  if (!layout.rowFromU) {
    dv = layout.rowFlip ? -side : side;
    du = layout.colFlip ? -1 : 1;
  } else {
    du = layout.rowFlip ? -side : side;
    dv = layout.colFlip ? -1 : 1;
  }
  if (layout.rowFlip) base += w * side;
  if (layout.colFlip) base += w;
  for (uint32_t v = 0; v < cell; ++v) {
    uint8_t* row = out + v * rowBytes;
    int64_t index = base + v * dv;
    for (uint32_t u = 0; u < cell; ++u, index += du) {
      uint8_t t = tile[index];
      row[3 * u] = lut[0][t];
      row[3 * u + 1] = lut[1][t];
      row[3 * u + 2] = lut[2][t];
    }
  }
}

void FillCell(const uint8_t rgb[3], uint32_t cell, uint8_t* out, size_t rowBytes) {
  for (uint32_t v = 0; v < cell; ++v)
    for (uint32_t u = 0; u < cell; ++u) memcpy(out + v * rowBytes + 3 * u, rgb, 3);
}

}  // namespace

// n must be at least 2, as MazeTilesInit gives it, or m is zero. p falls from 1 to 0 down the rows
// and q rises from 0 to 1. Example with n = 2: shape 0 is 255 at texel (0, 0) and 0 elsewhere, and
// shape 1 reduces to q * 255, a ramp that depends only on the row.
void MazeTileFill(uint8_t* tile, uint32_t n, uint32_t shape) {
  // Extended precision in this order reproduces the tiles the maze pictures were made with: a few
  // lit-edge texels truncate to one below the exact value.
  long double m = static_cast<float>(n - 1);
  for (uint32_t y = 0; y < n; ++y) {
    long double p = (m - y) / m;
    long double q = y / m;
    for (uint32_t x = 0; x < n; ++x) {
      long double value;
      switch (shape) {
        case 0:
          value = (m - x) * p / m * 255;
          break;
        case 1:
          value = q * x / m * 255 + (m - x) * q / m * 255;
          break;
        case 2:
          value = p * x / m * 255 + (m - x) * q / m * 255;
          break;
        default:
          value = p * x / m * 255 + (m - x) * q / m * 255 + x * q / m * 255;
          break;
      }
      // The value is truncated toward zero before it is narrowed to a byte.
      tile[y * n + x] = static_cast<uint8_t>(static_cast<int32_t>(value));
    }
  }
}

void MazeTilesInit() {
  // Once the tiles are built, later calls return at once.
  if (MazeTiles) return;
  uint8_t** tiles = static_cast<uint8_t**>(calloc(kLevels * kShapes, sizeof(uint8_t*)));
  if (!tiles) {
    ConsolePrintf("Out of memory building the maze tiles.\n");
    return;
  }
  for (uint32_t k = 1; k <= kLevels; ++k) {
    uint32_t n = 1u << k;
    for (uint32_t shape = 0; shape < kShapes; ++shape) {
      uint8_t* tile = static_cast<uint8_t*>(malloc(n * n));
      if (!tile) {
        ConsolePrintf("Out of memory building the maze tiles.\n");
        // calloc left every slot null, so freeing all 28 slots frees just the tiles already made;
        // MazeTiles stays null, and the next call tries again.
        for (uint32_t i = 0; i < kLevels * kShapes; ++i) free(tiles[i]);
        free(tiles);
        return;
      }
      MazeTileFill(tile, n, shape);
      for (uint32_t i = 0; i < n * n; ++i) tile[i] = MazeEaseTable[tile[i]];
      tiles[(k - 1) * kShapes + shape] = tile;
    }
  }
  MazeTiles = tiles;
}

void MazeGenerate(const float* values, uint8_t* pixels, uint32_t size) {
  MazeTilesInit();
  size_t rowBytes = static_cast<size_t>(size) * 3;
  // The image is zeroed first, so it stays black where the tiles failed to build, in cells with no
  // corner set, and in the strip beyond g * cell when size is not a multiple of the cell.
  memset(pixels, 0, rowBytes * size);
  if (!MazeTiles) return;

  // The level comes from values[3]: it is rounded, then held to 1..7, and NaN gives 1. Example:
  // 3.4 gives level 3 and cell 8, so size 256 gives g = 32 cells a side; a size below the cell
  // gives g = 0 and a black image.
  double rounded = nearbyint(values[3]);
  uint32_t level = !(rounded >= 1)     ? 1
                   : rounded > kLevels ? kLevels
                                       : static_cast<uint32_t>(rounded);
  uint32_t cell = 1u << level;
  uint32_t g = size / cell;

  double fullness = values[5];
  if (!(fullness >= 0)) fullness = 0;
  if (fullness > 1) fullness = 1;
  // A fullness of 0 gives bias -1 and pushes every v toward off, 1 gives +1 and pushes toward on,
  // and 0.5 leaves the random fraction as it is.
  float bias = RoundF32(2 * fullness - 1);

  // The shared generator is reseeded from values[4] before this maze's draws.
  TexGenRandomState = static_cast<uint32_t>(TruncSaturate64(values[4]));
  uint32_t side = g + 1;
  uint8_t* grid = static_cast<uint8_t*>(malloc(static_cast<size_t>(side) * side));
  if (!grid) {
    ConsolePrintf("Out of memory drawing a maze.\n");
    return;
  }
  for (uint32_t i = 0; i < side * side; ++i) {
    double v = TexGenRandom() / 32768.0 + bias;
    if (v < 0) v = 0;
    if (v > 1) v = 1;
    // Ties round to even, so an entry is on exactly when v is above one half.
    grid[i] = nearbyintf(RoundF32(v)) != 0 ? 1 : 0;
  }
  // The last column and row repeat the first ones, so the picture tiles seamlessly.
  for (uint32_t i = 0; i < side; ++i) grid[i * side + g] = grid[i * side];
  for (uint32_t j = 0; j < side; ++j) grid[g * side + j] = grid[j];

  uint8_t lut[3][256];
  // Each channel's table holds texel t times that channel's value, truncated; for example, a
  // channel of 0.5 maps 255 to 127.
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 256; ++t)
      lut[c][t] = static_cast<uint8_t>(TruncSaturate32(static_cast<double>(t) * values[c]));

  uint8_t* const* tiles = MazeTiles + (level - 1) * kShapes;
  for (uint32_t i = 0; i < g; ++i) {
    for (uint32_t j = 0; j < g; ++j) {
      uint32_t a = grid[i * side + j], b = grid[i * side + j + 1];
      uint32_t e = grid[(i + 1) * side + j], d = grid[(i + 1) * side + j + 1];
      // The corner bits are a for top left, b for top right, e for bottom left and d for bottom
      // right. Example: only a set gives case 8, which is shape 0 unflipped.
      uint32_t corners = 8 * a + 4 * b + 2 * e + d;
      uint8_t* out =
          pixels + static_cast<size_t>(i) * cell * rowBytes + static_cast<size_t>(j) * cell * 3;
      if (corners == 0) continue;
      // When all four corners are set, the cell takes the colour of texel 255 and no tile is read.
      if (corners == 15) {
        const uint8_t full[3] = {lut[0][255], lut[1][255], lut[2][255]};
        FillCell(full, cell, out, rowBytes);
        continue;
      }
      const CaseLayout& layout = kCases[corners];
      DrawCell(layout, tiles[layout.shape], cell, lut, out, rowBytes);
    }
  }
  free(grid);
}
