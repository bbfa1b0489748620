// The six generator kinds against small independent computations of their rules and the values the
// generators are known to produce.
#include "texgen/generators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps the parameters beside the image they produced; any value not passed in stays zero because
// the parameters are value-initialised.
struct Generated {
  TexGenParams params{};
  std::vector<uint8_t> pixels;
};

// Copies values from index 0 and fills a size x size RGB buffer with fill, so any byte the
// generator leaves alone still shows it. Size is widened to size_t before it is squared, so the
// byte count is computed in size_t.
Generated Generate(uint32_t kind, std::vector<float> values, uint32_t size = 256,
                   uint8_t fill = 0) {
  Generated g;
  g.params.kind = kind;
  for (size_t i = 0; i < values.size(); ++i) g.params.values[i] = values[i];
  g.pixels.assign(static_cast<size_t>(size) * size * 3, fill);
  // The generator exists only for this one call and points into g's own members.
  TexGenerator generator{&g.params, g.pixels.data()};
  TexGenGenerate(&generator, size);
  return g;
}

// A real rounded to f32 through a volatile store, which no optimisation can fold away: two plain
// casts side by side lose their rounding to GCC 12's vectorizer, and the references must stay
// exact at -O3.
float F32(double value) {
  volatile float stored = static_cast<float>(value);
  return stored;
}

// Pixels are row-major at three bytes each: channel c of (x, y) sits at byte (y * size + x) * 3 +
// c.
uint8_t At(const Generated& g, uint32_t size, uint32_t x, uint32_t y, int c) {
  return g.pixels[(static_cast<size_t>(y) * size + x) * 3 + c];
}

TEST(TexGenColor, FillsEveryPixelWithTheTruncatedColour) {
  struct Case {
    const char* name;
    float r, g, b;
    uint8_t expected[3];
  } cases[] = {
      {"orange", 1, 0.5f, 0, {255, 127, 0}},
      {"third", 1 / 3.0f, 0.999f, 0.01f, {85, 254, 2}},
      {"negative wraps to the low byte", -0.01f, 0, 0, {254, 0, 0}},
  };
  for (const Case& c : cases) {
    Generated g = Generate(0, {c.r, c.g, c.b}, 16);
    for (size_t i = 0; i < g.pixels.size(); ++i)
      ASSERT_EQ(g.pixels[i], c.expected[i % 3]) << c.name << " byte " << i;
  }
}

// With both repeat counts zero, both sines are sin(0), so every channel is 127 + 0 = 127 at colour
// 1.
TEST(TexGenSinusPlasma, RepeatsOfZeroGiveMidGrey) {
  Generated g = Generate(1, {1, 1, 1, 0, 0});
  for (uint8_t byte : g.pixels) ASSERT_EQ(byte, 127);
}

TEST(TexGenSinusPlasma, MatchesThePerPixelFormula) {
  const float colour[3] = {1, 0.5f, 0.3f};
  for (uint32_t size : {256u, 100u}) {
    float rx = 1.5f, ry = 2.25f;
    Generated g = Generate(1, {colour[0], colour[1], colour[2], rx, ry}, size);
    // The step 2π / size and the two frequencies are each rounded to f32 once, and the sum keeps
    // its bracketing, because rounding at another point can move a truncated result by one.
    float k = F32(2 * (3.14159265358979323846 / size));
    double fx = F32(k * static_cast<double>(rx));
    double fy = F32(k * static_cast<double>(ry));
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        // The value spans 127 ± 127, that is 0 to 254. At x = y = 0 it is 127, so the second
        // channel at colour 0.5 expects trunc(63.5) = 63.
        double v = std::trunc((std::sin(x * fx) * 63.5 + 127) + std::sin(y * fy) * 63.5);
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(At(g, size, x, y, c), static_cast<int>(v * colour[c]))
              << size << " " << x << "," << y;
      }
  }
}

// The radial blend as a function of the distance from the centre, for sizes where h - o > 0.
uint8_t RadialReference(uint32_t size, int x, int y, const float* v, int c) {
  // h is the half size rounded down and o is the offset clamped to 0..127. t is the distance times
  // the inverse radian, less the offset and never below zero, and the blend maps t over h - o onto
  // 0..h. Past 127 the pixel is the margin colour from values 3 to 5. Otherwise it is margin x
  // 2·blend plus centre x (255 - 2·blend), truncated. At the centre d = 0, which gives a = 0, b =
  // 255 and a pixel of trunc(255 x centre).
  int h = static_cast<int>(size / 2);
  int o = std::min(127, std::max(0, static_cast<int>(v[7])));
  double d = std::hypot(static_cast<double>(h - x), static_cast<double>(h - y));
  float t = std::max(0.0f, F32(d * v[6] - o));
  double blend = static_cast<double>(t) / (h - o) * h;
  double a = blend > 127 ? 255 : F32(2 * blend);
  double b = blend > 127 ? 0 : F32(255 - 2 * blend);
  return static_cast<uint8_t>(static_cast<int>(a * v[3 + c] + b * v[c]));
}

TEST(TexGenRadialColors, MatchesTheDistanceFormula) {
  const std::vector<std::vector<float>> cases = {
      {1, 0.8f, 0.1f, 0, 0.2f, 0.9f, 1.7f, 20},
      {0.3f, 0.3f, 0.3f, 1, 1, 1, 0.55f, 0},
      {0.5f, 0.2f, 1, 0.9f, 0, 0.4f, 3, 127},
  };
  // At size 2, h is 1, so only the offset-0 case runs. At 101, h is 50, so the offset-127 case is
  // skipped.
  for (uint32_t size : {256u, 101u, 2u})
    for (const auto& values : cases) {
      // An offset at or past the half size has its own test below.
      if (static_cast<int>(size / 2) <= std::min(127, static_cast<int>(values[7]))) continue;
      Generated g = Generate(2, values, size);
      for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(At(g, size, x, y, c), RadialReference(size, x, y, values.data(), c))
                << size << ": " << x << "," << y;
    }
}

// An offset of 200 is clamped to 127, so both images must match byte for byte.
TEST(TexGenRadialColors, OffsetAbove127UsesAndZeroInverseRadianIsTheCentreColour) {
  Generated limited = Generate(2, {1, 0, 0, 0, 0, 1, 2, 200});
  Generated at127 = Generate(2, {1, 0, 0, 0, 0, 1, 2, 127});
  EXPECT_EQ(limited.pixels, at127.pixels);
  // An inverse radian of 0 makes t = max(0, -10) = 0 everywhere, so every pixel is 255 x (0.5,
  // 0.25, 1) truncated: 127, 63, 255.
  Generated centre = Generate(2, {0.5f, 0.25f, 1, 0, 1, 0, 0, 10});
  for (size_t i = 0; i < centre.pixels.size(); i += 3) {
    ASSERT_EQ(centre.pixels[i], 127);
    ASSERT_EQ(centre.pixels[i + 1], 63);
    ASSERT_EQ(centre.pixels[i + 2], 255);
  }
}

// Where the offset reaches the half size (h - o <= 0, only below size 256) the pure centre
// covers the whole image: trunc(255 x centre) in every pixel, whatever the inverse radian makes
// of the distances. The rows name sizes and offsets at, just past and far past that point.
TEST(TexGenRadialColors, OffsetReachingTheHalfSizeGivesTheCentreColourEverywhere) {
  struct Case {
    const char* name;
    uint32_t size;
    float inverseRadian, offset;
  } cases[] = {
      {"64, offset 32, distances beyond the offset", 64, 1.5f, 32},
      {"64, offset 40", 64, 3, 40},
      {"16, offset 100, all distances inside it", 16, 1, 100},
      {"2, offset 1", 2, 100, 1},
      {"1, offset 0", 1, 2, 0},
  };
  for (const Case& c : cases) {
    // The expected bytes are trunc(255 x 0.2, 0.4, 0.6) = 51, 102, 153. Size 1 has h = 0 with
    // offset 0, so h - o is 0 there too.
    Generated g = Generate(2, {0.2f, 0.4f, 0.6f, 1, 1, 1, c.inverseRadian, c.offset}, c.size);
    for (size_t i = 0; i < g.pixels.size(); i += 3) {
      ASSERT_EQ(g.pixels[i], 51) << c.name << ", pixel " << i / 3;
      ASSERT_EQ(g.pixels[i + 1], 102) << c.name << ", pixel " << i / 3;
      ASSERT_EQ(g.pixels[i + 2], 153) << c.name << ", pixel " << i / 3;
    }
  }
  // One step short of that point the blend still reaches the margin colour.
  Generated g = Generate(2, {0.2f, 0.4f, 0.6f, 1, 1, 1, 1.5f, 31}, 64);
  EXPECT_EQ(At(g, 64, 0, 0, 0), 255);
}

// Wall or brick by the reduction loop as written: subtract the period while above it.
bool BrickWallReference(double position, double period, int margin, long* count) {
  // The loop subtracts only while p is strictly above the period, so p ends in [0, period] and a
  // position equal to the period stays in its course. The count k serves as the course index. With
  // period 32 and margin 2: y = 31 leaves 1 to the end, y = 32 stays 32 with 0 left, and y = 33
  // becomes 1, so all three are wall. y = 34 leaves 2 and 30, which is brick.
  double p = position;
  long k = 0;
  while (p > period) {
    p -= period;
    ++k;
  }
  if (count) *count = k;
  return margin > p || margin > period - p;
}

// Values are the brick colour at 0 to 2, the wall colour at 3 to 5, then course count, bricks per
// course, course margin, brick margin and offset. Colours are colour x 255 rounded to f32 and then
// truncated. Course height and brick length are the size over the truncated counts, rounded to
// f32.
void ExpectBricks(const std::vector<float>& values, uint32_t size) {
  Generated g = Generate(4, values, size);
  uint8_t brick[3], wall[3];
  for (int c = 0; c < 3; ++c) {
    brick[c] = static_cast<uint8_t>(static_cast<int>(F32(values[c] * 255.0)));
    wall[c] = static_cast<uint8_t>(static_cast<int>(F32(values[3 + c] * 255.0)));
  }
  double courseHeight = F32(static_cast<double>(size) / static_cast<int>(values[6]));
  double brickLength = F32(static_cast<double>(size) / static_cast<int>(values[7]));
  int offset = static_cast<int>(values[10]);
  for (uint32_t y = 0; y < size; ++y) {
    long course;
    bool wallRow = BrickWallReference(y, courseHeight, static_cast<int>(values[8]), &course);
    for (uint32_t x = 0; x < size; ++x) {
      // Odd courses shift x by the offset with a floor modulo, so the result stays in 0..size - 1.
      // For example, x = 0 with offset -10 at size 256 gives (-10 + 256) % 256 = 246.
      long shifted =
          course % 2 == 0
              ? x
              : ((static_cast<long>(x) + offset) % static_cast<long>(size) + size) % size;
      // A row inside a course margin is wall across its whole width; otherwise the shifted column
      // decides.
      bool isWall =
          wallRow || BrickWallReference(shifted, brickLength, static_cast<int>(values[9]), nullptr);
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(At(g, size, x, y, c), isWall ? wall[c] : brick[c]) << x << "," << y;
    }
  }
}

// The cases add an offset of 40, a size of 100 with courses of 100 / 9 rows, a negative offset,
// and margins of 0. With margins of 0 the reference never finds wall, since p and period - p are
// never negative.
TEST(TexGenBricks, MatchesTheReductionLoops) {
  ExpectBricks({0.8f, 0.3f, 0.2f, 0.9f, 0.9f, 0.85f, 8, 4, 2, 2, 0}, 256);
  ExpectBricks({0.8f, 0.3f, 0.2f, 0.9f, 0.9f, 0.85f, 7, 3, 3, 2, 40}, 256);
  ExpectBricks({1, 1, 1, 0, 0, 0, 9, 11, 1, 1, -10}, 100);
  ExpectBricks({1, 0, 0, 0, 1, 0, 100, 57, 0, 0, 3}, 256);
}

// White bricks on black walls: 8 courses of 32 rows and 4 bricks of 64 columns, margins 2, and no
// offset, so odd courses line up with even ones.
TEST(TexGenBricks, CoursesOf32AndBricksOf64) {
  Generated g = Generate(4, {1, 1, 1, 0, 0, 0, 8, 4, 2, 2, 0});
  const std::vector<uint32_t> wallRows = {0, 1, 31, 32, 33};
  for (uint32_t y = 0; y < 64; ++y) {
    // Row 63 is the only row checked past 62. Its course leaves 31, one short of the period, so it
    // is wall.
    bool expectWall = std::count(wallRows.begin(), wallRows.end(), y) > 0 || y >= 63;
    bool allWall = true;
    for (uint32_t x = 0; x < 256; ++x) allWall = allWall && At(g, 256, x, y, 0) == 0;
    EXPECT_EQ(allWall, expectWall) << "row " << y;
  }
  // These columns follow the same loop. 63 leaves 64 - 63 = 1, 64 stays 64 with 0 left, 65 becomes
  // 1, and 255 leaves 63. Rows 2, 30, 34 and 62 are brick rows of the first two courses.
  const std::vector<uint32_t> wallColumns = {0, 1, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255};
  for (uint32_t y : {2u, 30u, 34u, 62u})
    for (uint32_t x = 0; x < 256; ++x) {
      bool expectWall = std::count(wallColumns.begin(), wallColumns.end(), x) > 0;
      ASSERT_EQ(At(g, 256, x, y, 0), expectWall ? 0 : 255) << x << "," << y;
    }
}

TEST(TexGenBricks, NegativeOffsetShiftsLikeItsFloorModulo) {
  // -10 modulo 256 taken as a floor is 246, so both offsets must give the same image, and a shift
  // at all must differ from offset 0.
  Generated negative = Generate(4, {1, 0.5f, 0, 0, 0, 1, 8, 4, 2, 2, -10});
  Generated positive = Generate(4, {1, 0.5f, 0, 0, 0, 1, 8, 4, 2, 2, 246});
  EXPECT_EQ(negative.pixels, positive.pixels);
  Generated plain = Generate(4, {1, 0.5f, 0, 0, 0, 1, 8, 4, 2, 2, 0});
  EXPECT_NE(negative.pixels, plain.pixels);
}

TEST(TexGenBricks, CountsBelowOneAreTakenAsOne) {
  // Counts of 0, 0.5, -3 and -1e20 must all give the image of a count of 1 for both courses and
  // bricks.
  Generated one = Generate(4, {1, 0, 0, 0, 0, 1, 1, 1, 3, 3, 0});
  for (float count : {0.0f, 0.5f, -3.0f, -1e20f}) {
    Generated g = Generate(4, {1, 0, 0, 0, 0, 1, count, count, 3, 3, 0});
    EXPECT_EQ(g.pixels, one.pixels) << count;
  }
}

TEST(TexGenBricks, HugeCountsEndWithAWallEverywhere) {
  // With counts this large, a course is far thinner than the one-texel margin, so by the reduction
  // rule every position lies within the margin of an edge. The blue byte is 255 only in the wall
  // colour.
  Generated g = Generate(4, {1, 0, 0, 0, 0, 1, 1e9f, 3e9f, 1, 1, 0});
  for (size_t i = 0; i < g.pixels.size(); i += 3) ASSERT_EQ(g.pixels[i + 2], 255) << i;
}

TEST(TexGenNoise, SeedZeroStartsWith0_167_77) {
  // From state 0 the first step gives 12345, whose bits from 16 up are all zero, so the first
  // pixel is 0.
  Generated g = Generate(5, {1, 1, 1, 0});
  const uint8_t expected[3] = {0, 167, 77};
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g.pixels[p * 3 + c], expected[p]);
}

TEST(TexGenNoise, OneStepPerPixelTintedByTheColour) {
  const float colour[3] = {0.9f, 0.5f, 0.25f};
  for (float seed : {0.0f, 12345.9f, -7.5f, 5e9f}) {
    Generated g = Generate(5, {colour[0], colour[1], colour[2], seed});
    // The seed is truncated to an integer and kept to its low 32 bits. -7.5 becomes 2^32 - 7, and
    // 5e9 becomes 5e9 - 2^32 = 705032704.
    uint64_t state = static_cast<uint64_t>(static_cast<int64_t>(seed)) & 0xFFFFFFFFull;
    for (size_t p = 0; p < 256 * 256; ++p) {
      // One 32-bit linear congruential step per pixel. Bits 16 to 30 give f in [0, 1), shared by
      // the three channels; each channel is trunc(f32(colour x 255) x f).
      state = (state * 1103515245ull + 12345ull) & 0xFFFFFFFFull;
      double f = static_cast<double>((state >> 16) & 0x7FFF) / 32768;
      for (int c = 0; c < 3; ++c) {
        double scaled = F32(colour[c] * 255.0);
        ASSERT_EQ(g.pixels[p * 3 + c], static_cast<int>(scaled * f))
            << "seed " << seed << " pixel " << p;
      }
    }
  }
}

TEST(TexGenNoise, SameSeedSameImageWhateverRanBetween) {
  // A noise image with another seed, made in between, must leave the seed-42 image unchanged.
  Generated first = Generate(5, {1, 0.5f, 1, 42});
  Generate(5, {1, 1, 1, 7});
  Generated second = Generate(5, {1, 0.5f, 1, 42});
  EXPECT_EQ(first.pixels, second.pixels);
}

TEST(TexGenGenerate, KindsOutsideTheTableLeaveThePixels) {
  for (uint32_t kind : {6u, 0xFFFFFFFFu}) {
    // Kinds 6 and 0xFFFFFFFF lie outside the six known kinds, so every byte must keep the fill
    // 0x5A.
    Generated g = Generate(kind, {1, 1, 1}, 8, 0x5A);
    for (uint8_t byte : g.pixels) ASSERT_EQ(byte, 0x5A) << kind;
  }
}

// u = rand() / RAND_MAX in double; u, 3u and 1 + 2u are each rounded to f32 once, when stored.
// Forming 3u or 1 + 2u from a u already rounded to f32 is one ulp off for a share of the draws;
// the seeds below include such draws.
TEST(TexGenRandomizeParams, DrawsByKindInIndexOrderRoundedOnceWhenStored) {
  // The generator and the reference both draw from rand(). Calling srand with the same seed before
  // each replays the same sequence for both.
  auto draw = [] { return static_cast<double>(rand()) / RAND_MAX; };
  struct Case {
    uint32_t kind;
    int draws;
  } cases[] = {{0, 3}, {1, 5}, {2, 7}, {3, 0}, {4, 0}, {5, 0}};
  // This is set when some draw shows that rounding u to f32 first would change a stored value, so
  // the seeds are known to exercise that rounding.
  bool floatFormWouldDiffer = false;
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
      TexGenParams params{};
      params.kind = c.kind;
      // A value of -5 marks a value the kind must not draw. Colour takes 3 draws, plasma takes 5
      // with the last two scaled by 3, radial takes 7 with the last as 1 + 2u, and maze, bricks
      // and noise take none.
      for (float& v : params.values) v = -5;
      TexGenerator generator{&params, nullptr};
      srand(seed);
      TexGenRandomizeParams(&generator);
      srand(seed);
      float expected[kTexGenValueCount];
      for (float& v : expected) v = -5;
      for (int i = 0; i < c.draws; ++i) {
        double u = draw();
        double value = u;
        if (c.kind == 1 && i >= 3) value = 3 * u;
        if (c.kind == 2 && i == 6) value = 1 + 2 * u;
        expected[i] = F32(value);
        float inFloats = F32(u);
        if (c.kind == 1 && i >= 3) inFloats = 3 * inFloats;
        if (c.kind == 2 && i == 6) inFloats = 1 + 2 * inFloats;
        floatFormWouldDiffer = floatFormWouldDiffer || inFloats != expected[i];
      }
      for (uint32_t i = 0; i < kTexGenValueCount; ++i)
        ASSERT_EQ(params.values[i], expected[i])
            << "kind " << c.kind << " seed " << seed << " " << i;
    }
  }
  EXPECT_TRUE(floatFormWouldDiffer) << "the seeds should include a draw that shows the rounding";
}

// Bricks lists two colours and five numbers, the layout ExpectBricks reads: colours at values 0 to
// 5 and numbers at 6 to 10.
TEST(GeneratorInfo, NamesTheSixKinds) {
  const char* names[6] = {"Color", "Sinus plasma", "Radial colors", "Maze", "Bricks", "Noise"};
  for (int k = 0; k < 6; ++k) EXPECT_STREQ(kGeneratorInfo[k].name, names[k]);
  EXPECT_STREQ(kGeneratorInfo[3].paramNames[1], "Maze size (1 - 7 integer)");
  EXPECT_EQ(kGeneratorInfo[4].colourCount, 2u);
  EXPECT_EQ(kGeneratorInfo[4].numberCount, 5u);
}

}  // namespace
