// The shared numeric helpers: the f32 rounding where a plain cast loses it, both truncations at
// and beyond their limits, and the floor remainder.
#include "engine/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Two roundings side by side, widened again: the shape in which GCC 12's vectorizer drops a plain
// cast's rounding at -O2 and -O3. Out of line, so the inputs are not known while it compiles.
__attribute__((noinline)) void RoundTwoAndWiden(double x, double y, double* out) {
  float a = RoundF32(x + 6.0);
  float b = RoundF32(y + 8.0);
  out[0] = a;
  out[1] = b;
}

TEST(RoundF32, HoldsWhereTwoRoundingsAreWidenedSideBySide) {
  volatile double input = 0.1234567;
  double out[2];
  RoundTwoAndWiden(input, input, out);
  // The f32 values through a volatile store, which no optimisation can skip.
  volatile float first = static_cast<float>(input + 6.0);
  volatile float second = static_cast<float>(input + 8.0);
  EXPECT_EQ(out[0], double{first});
  EXPECT_EQ(out[1], double{second});
  EXPECT_NE(out[0], input + 6.0) << "the input should need rounding";
}

TEST(TruncSaturate, RangeEdgesInfinityAndNaN) {
  struct Case {
    double value;
    int32_t result;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {2147483647.9, INT32_MAX},
      {-2147483648.9, INT32_MIN},
      {1e20, INT32_MAX},
      {-1e20, INT32_MIN},
      {std::numeric_limits<double>::infinity(), INT32_MAX},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncSaturate32(c.value), c.result) << c.value;
  EXPECT_EQ(TruncSaturate64(-3.7), -3);
  EXPECT_EQ(TruncSaturate64(3e9), 3000000000LL);
  EXPECT_EQ(TruncSaturate64(1e300), INT64_MAX);
}

TEST(TruncSaturate, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(TruncSaturate32(2.9), 2);
  EXPECT_EQ(TruncSaturate32(-2.9), -2);
  EXPECT_EQ(TruncSaturate32(1e12), INT32_MAX);
  EXPECT_EQ(TruncSaturate32(-1e12), INT32_MIN);
  EXPECT_EQ(TruncSaturate32(NAN), 0);
  EXPECT_EQ(TruncSaturate64(-1e30), INT64_MIN);
}

TEST(TruncOrMin, OutOfRangeAndNanGiveTheLowestInteger) {
  struct Case {
    float value;
    int32_t result;
  };
  const Case cases[] = {
      {2.9f, 2},
      {-2.9f, -2},
      {-2147483648.0f, INT32_MIN},
      {2147483648.0f, INT32_MIN},
      {-1e20f, INT32_MIN},
      {std::numeric_limits<float>::infinity(), INT32_MIN},
      {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncOrMin32(c.value), c.result) << c.value;
  EXPECT_EQ(TruncOrMin64(3e9f), 3000000000LL);
  EXPECT_EQ(TruncOrMin64(1e30f), INT64_MIN);
}

TEST(FloorMod, NegativeValuesWrapIntoTheModulus) {
  EXPECT_EQ(FloorMod(7, 5), 2);
  EXPECT_EQ(FloorMod(-7, 5), 3);
  EXPECT_EQ(FloorMod(-5, 5), 0);
}

}  // namespace
