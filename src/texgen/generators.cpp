#include "texgen/generators.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/numeric.h"
#include "texgen/maze.h"
#include "texgen/random.h"

const GeneratorInfo kGeneratorInfo[6] = {
    {"Color", 1, 0, {"Color"}},
    {"Sinus plasma", 1, 2, {"Plasma color", "Repeat x", "Repeat y"}},
    {"Radial colors",
     2,
     2,
     {"Center color", "Margin color", "Inverse radian", "Color offset (0-127)"}},
    {"Maze",
     1,
     3,
     {"Color", "Maze size (1 - 7 integer)", "Maze field (integer)", "Maze fullness (0 - 1 float)"}},
    {"Bricks",
     2,
     5,
     {"Brick color", "Wall color", "Horizontal number", "Vertical number", "Horizontal margin",
      "Vertical margin", "Second line offset"}},
    {"Noise", 1, 1, {"Color", "Random seed"}},
};

namespace {

// A channel byte is the low 8 bits of the truncated value.
uint8_t ChannelByte(double value) { return static_cast<uint8_t>(TruncSaturate32(value)); }

float ColourTimes255(float component) { return RoundF32(static_cast<double>(component) * 255.0); }

void GenerateColor(const float* values, uint8_t* pixels, uint32_t size) {
  uint8_t rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = ChannelByte(ColourTimes255(values[c]));
  size_t count = static_cast<size_t>(size) * size;
  for (size_t i = 0; i < count; ++i) memcpy(pixels + 3 * i, rgb, 3);
}

void GenerateSinusPlasma(const float* values, uint8_t* pixels, uint32_t size) {
  float k = RoundF32(2.0 * (M_PI / size));
  float fx = RoundF32(static_cast<double>(k) * values[3]);
  float fy = RoundF32(static_cast<double>(k) * values[4]);
  // The two sine terms depend on one coordinate each; the sum keeps the written order.
  std::vector<double> column(size), row(size);
  for (uint32_t x = 0; x < size; ++x) column[x] = sin(x * static_cast<double>(fx)) * 63.5 + 127;
  for (uint32_t y = 0; y < size; ++y) row[y] = sin(y * static_cast<double>(fy)) * 63.5;
  // v is 0..254 for finite repeats; a table per channel turns it into the byte.
  uint8_t channel[255][3];
  for (int v = 0; v < 255; ++v)
    for (int c = 0; c < 3; ++c) channel[v][c] = ChannelByte(static_cast<double>(v) * values[c]);
  uint8_t* out = pixels;
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x, out += 3) {
      int32_t v = TruncSaturate32(column[x] + row[y]);
      if (v >= 0 && v <= 254) {
        memcpy(out, channel[v], 3);
      } else {
        for (int c = 0; c < 3; ++c) out[c] = ChannelByte(static_cast<double>(v) * values[c]);
      }
    }
  }
}

void GenerateRadialColors(const float* values, uint8_t* pixels, uint32_t size) {
  const float* centre = values;
  const float* margin = values + 3;
  double q = values[6];
  int64_t h = size / 2;
  int64_t o = TruncSaturate32(values[7]);
  if (o < 0) o = 0;
  if (o > 127) o = 127;
  // Below size 256 the offset can reach the half size (h - o <= 0): the pure centre then covers
  // the whole image, every pixel blended as at v = 0, instead of a division by zero or less.
  if (h - o <= 0) {
    uint8_t rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = ChannelByte(0.0 * margin[c] + 255.0 * centre[c]);
    size_t count = static_cast<size_t>(size) * size;
    for (size_t i = 0; i < count; ++i) memcpy(pixels + 3 * i, rgb, 3);
    return;
  }
  const double divisor = static_cast<double>(h - o);
  // A pixel depends only on its squared distance from (h, h), so the columns and rows beyond h
  // repeat their mirror images 2h - x and 2h - y, which are always computed first.
  size_t rowBytes = static_cast<size_t>(size) * 3;
  for (int64_t y = 0; y < size; ++y) {
    uint8_t* row = pixels + y * rowBytes;
    if (y > h) {
      memcpy(row, pixels + (2 * h - y) * rowBytes, rowBytes);
      continue;
    }
    for (int64_t x = 0; x < size; ++x) {
      uint8_t* out = row + 3 * x;
      if (x > h) {
        memcpy(out, row + 3 * (2 * h - x), 3);
        continue;
      }
      double d = sqrt(static_cast<double>((h - x) * (h - x) + (h - y) * (h - y)));
      float t = RoundF32(d * q - o);
      if (t < 0) t = 0;
      double v = t / divisor * h;
      float a = 255, b = 0;
      if (!(v > 127)) {
        a = RoundF32(2 * v);
        b = RoundF32(255 - 2 * v);
      }
      for (int c = 0; c < 3; ++c)
        out[c] =
            ChannelByte(static_cast<double>(a) * margin[c] + static_cast<double>(b) * centre[c]);
    }
  }
}

// The reduction "while p > period: p -= period", counting the subtractions, in closed form: a
// loop would run for ever on tiny periods. The estimate is corrected to the loop's exact stopping
// point; p - k * period is exact in double for every period a 32-bit brick count gives.
struct Reduction {
  double p;
  int64_t k;
};

Reduction ReduceByPeriod(double p, double period) {
  if (!(p > period)) return {p, 0};
  int64_t k = TruncSaturate64(ceil(p / period) - 1);
  double r = fma(-static_cast<double>(k), period, p);
  while (r > period) {
    r -= period;
    ++k;
  }
  while (k > 0 && r <= 0) {
    r += period;
    --k;
  }
  return {r, k};
}

bool InMargin(double p, double period, int32_t margin) { return margin > p || margin > period - p; }

void GenerateBricks(const float* values, uint8_t* pixels, uint32_t size) {
  uint8_t brick[3], wall[3];
  for (int c = 0; c < 3; ++c) {
    brick[c] = ChannelByte(ColourTimes255(values[c]));
    wall[c] = ChannelByte(ColourTimes255(values[3 + c]));
  }
  // A count below 1 would make the period infinite or never end the reduction; one brick
  // (or course) over the whole side is the nearest picture.
  int32_t countH = TruncSaturate32(values[6]);
  int32_t countV = TruncSaturate32(values[7]);
  if (countH < 1) countH = 1;
  if (countV < 1) countV = 1;
  int32_t marginH = TruncSaturate32(values[8]);
  int32_t marginV = TruncSaturate32(values[9]);
  int64_t offset = FloorMod(TruncSaturate32(values[10]), size);
  double periodH = RoundF32(static_cast<double>(size) / countH);
  double periodV = RoundF32(static_cast<double>(size) / countV);

  size_t rowBytes = static_cast<size_t>(size) * 3;
  std::vector<uint8_t> plain(rowBytes), shifted(rowBytes), wallRow(rowBytes);
  for (uint32_t x = 0; x < size; ++x) {
    double p = ReduceByPeriod(x, periodV).p;
    memcpy(&plain[3 * x], InMargin(p, periodV, marginV) ? wall : brick, 3);
    memcpy(&wallRow[3 * x], wall, 3);
  }
  for (uint32_t x = 0; x < size; ++x) memcpy(&shifted[3 * x], &plain[3 * ((x + offset) % size)], 3);
  for (uint32_t y = 0; y < size; ++y) {
    Reduction course = ReduceByPeriod(y, periodH);
    const uint8_t* source = InMargin(course.p, periodH, marginH) ? wallRow.data()
                            : course.k % 2 == 0                  ? plain.data()
                                                                 : shifted.data();
    memcpy(pixels + y * rowBytes, source, rowBytes);
  }
}

void GenerateNoise(const float* values, uint8_t* pixels, uint32_t size) {
  // C as f32, widened once here rather than once per pixel.
  double colour[3];
  for (int c = 0; c < 3; ++c) colour[c] = ColourTimes255(values[c]);
  TexGenRandomState = static_cast<uint32_t>(TruncSaturate64(values[3]));
  size_t count = static_cast<size_t>(size) * size;
  for (size_t i = 0; i < count; ++i) {
    double f = TexGenRandom() / 32768.0;
    for (int c = 0; c < 3; ++c) pixels[3 * i + c] = ChannelByte(colour[c] * f);
  }
}

// u := rand() / RAND_MAX of the C library, in double precision; the values built from it (u, 3u,
// 1 + 2u) are rounded to f32 once, where they are stored.
double RandomFactor() { return static_cast<double>(rand()) / RAND_MAX; }

}  // namespace

void TexGenGenerate(TexGenerator* generator, uint32_t size) {
  if (size == 0) return;
  const float* values = generator->params->values;
  uint8_t* pixels = generator->pixels;
  switch (generator->params->kind) {
    case 0:
      GenerateColor(values, pixels, size);
      break;
    case 1:
      GenerateSinusPlasma(values, pixels, size);
      break;
    case 2:
      GenerateRadialColors(values, pixels, size);
      break;
    case 3:
      MazeGenerate(values, pixels, size);
      break;
    case 4:
      GenerateBricks(values, pixels, size);
      break;
    case 5:
      GenerateNoise(values, pixels, size);
      break;
    default:
      break;
  }
}

void TexGenRandomizeParams(TexGenerator* generator) {
  float* values = generator->params->values;
  switch (generator->params->kind) {
    case 0:
      for (int i = 0; i < 3; ++i) values[i] = RoundF32(RandomFactor());
      break;
    case 1:
      for (int i = 0; i < 3; ++i) values[i] = RoundF32(RandomFactor());
      values[3] = RoundF32(3 * RandomFactor());
      values[4] = RoundF32(3 * RandomFactor());
      break;
    case 2:
      for (int i = 0; i < 6; ++i) values[i] = RoundF32(RandomFactor());
      values[6] = RoundF32(1 + 2 * RandomFactor());
      break;
    default:
      break;
  }
}
