// The shared numeric helpers: both truncations at and beyond their limits, and the floor
// remainder.
#include "engine/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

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
