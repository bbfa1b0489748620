#include "engine/curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/id_pool.h"

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;

// A curve as the loader leaves it: nothing cached yet.
Curve MakeCurve() {
  Curve curve;
  memset(&curve, 0, sizeof curve);
  curve.cachedTime = kNever;
  return curve;
}

void AddSegment(Curve* curve, uint32_t type, uint32_t length, std::vector<float> params) {
  int i = curve->segmentCount++;
  curve->segmentTypes[i] = type;
  curve->segmentLengths[i] = length;
  for (size_t j = 0; j < params.size(); ++j) curve->segmentParams[i][j] = params[j];
}

// A curve whose value is its own local time plus `base`, so a test reads the mapped time back.
Curve IdentityCurve(uint32_t length, float base = 0.0f) {
  Curve curve = MakeCurve();
  AddSegment(&curve, 1, length, {1.0f, base});
  return curve;
}

float Evaluate(Curve curve, uint32_t time) { return CurveEvaluate(&curve, time); }

TEST(Curve, WithoutSegmentsIsOneAndCachesNothing) {
  Curve curve = MakeCurve();
  for (uint32_t t : {0u, 5u, kNever}) EXPECT_EQ(CurveEvaluate(&curve, t), 1.0f);
  EXPECT_EQ(curve.cachedTime, kNever);
  EXPECT_EQ(curve.cachedValue, 0.0f);
}

TEST(Curve, SegmentWalkGivesLocalTimes) {
  // Segment 0 reads x, segment 1 reads x + 1000: lengths 100 and 50.
  Curve curve = IdentityCurve(100);
  AddSegment(&curve, 1, 50, {1.0f, 1000.0f});
  struct Case {
    uint32_t time;
    float value;
  };
  const Case cases[] = {
      {0, 0.0f},      {1, 1.0f},      {100, 100.0f},   {101, 1001.0f},
      {150, 1050.0f}, {151, 1050.0f}, {1000, 1050.0f}, {kNever - 1, 1050.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(Evaluate(curve, c.time), c.value) << "time " << c.time;
}

TEST(Curve, ZeroLengthSegmentsAreStepped) {
  // Segment 0 of length 0 holds only time 0; segment 1 of length 0 is skipped by any later time.
  Curve curve = IdentityCurve(0, 10.0f);
  AddSegment(&curve, 1, 0, {1.0f, 20.0f});
  AddSegment(&curve, 1, 30, {1.0f, 30.0f});
  EXPECT_EQ(Evaluate(curve, 0), 10.0f);
  EXPECT_EQ(Evaluate(curve, 1), 31.0f);
  EXPECT_EQ(Evaluate(curve, 30), 60.0f);
  EXPECT_EQ(Evaluate(curve, 31), 60.0f);
}

TEST(Curve, CountAboveSixteenStopsAtTheLastSegment) {
  Curve curve = MakeCurve();
  for (int i = 0; i < 16; ++i) AddSegment(&curve, 1, 10, {1.0f, 100.0f * i});
  curve.segmentCount = 200;
  EXPECT_EQ(Evaluate(curve, 155), 1505.0f);
  EXPECT_EQ(Evaluate(curve, 100000), 1510.0f);
}

TEST(Curve, FormulasOfEachSegmentType) {
  const float b3 = 0.0157f, c3 = 0.25f;
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<float> params;
    uint32_t time;
    float value;
  };
  const Case cases[] = {
      {"constant", 0, {7.25f, 99.0f}, 40, 7.25f},
      {"linear", 1, {2.0f, 1.0f}, 100, 201.0f},
      {"quadratic", 2, {0.5f, 10.0f, -3.0f}, 14, 5.0f},
      {"quadratic left of b", 2, {0.5f, 10.0f, -3.0f}, 6, 5.0f},
      {"sinus",
       3,
       {2.0f, b3, c3, 3.0f},
       77,
       static_cast<float>(2.0 * std::sin(static_cast<float>(77 * double{b3} - c3)) + 3.0)},
      {"sinus at a quarter turn", 3, {1.0f, 0.0f, -1.5707964f, 0.0f}, 5, 1.0f},
      {"sinus * x",
       5,
       {0.5f, b3, c3, 3.0f, -2.0f},
       90,
       static_cast<float>((0.5 * 90 - 2.0) * std::sin(static_cast<float>(90 * double{b3} - c3)) +
                          3.0)},
  };
  for (const Case& c : cases) {
    Curve curve = MakeCurve();
    AddSegment(&curve, c.type, 1000, c.params);
    EXPECT_FLOAT_EQ(Evaluate(curve, c.time), c.value) << c.name;
  }
}

// The local time enters the formulas exactly, also past 2^24 where a float would lose it, and the
// value is rounded to f32 once at the end.
TEST(Curve, LocalTimeIsExact) {
  const uint32_t t = 16777217;  // 2^24 + 1: no float holds it
  Curve linear = MakeCurve();
  AddSegment(&linear, 1, kNever, {1.0f, -16777216.0f});
  EXPECT_EQ(Evaluate(linear, t), 1.0f);
  Curve quadratic = MakeCurve();
  AddSegment(&quadratic, 2, kNever, {3.0f, 16777216.0f, 0.5f});
  EXPECT_EQ(Evaluate(quadratic, t), 3.5f);
  // a * x + b = 0.1f * 3 + 0.7f in double, one rounding.
  Curve small = MakeCurve();
  AddSegment(&small, 1, 10, {0.1f, 0.7f});
  EXPECT_EQ(Evaluate(small, 3), static_cast<float>(double{0.1f} * 3 + double{0.7f}));
}

// The sine's argument is rounded to f32 before a single-precision sine: at a large x the argument
// differs from its double value by far more than the sine's own error.
TEST(Curve, SineArgumentIsRoundedToFloat) {
  const uint32_t t = 163855;
  const float b = 0.3f;
  Curve curve = MakeCurve();
  AddSegment(&curve, 3, kNever, {1.0f, b, 0.0f, 0.0f});
  const float rounded = static_cast<float>(t * double{b});
  ASSERT_NE(double{rounded}, t * double{b});
  EXPECT_EQ(Evaluate(curve, t), std::sin(rounded));
  EXPECT_GT(std::fabs(std::sin(rounded) - std::sin(t * double{b})), 1e-3);
}

TEST(Curve, UnknownSegmentTypeIsNaNAndCached) {
  Curve curve = MakeCurve();
  AddSegment(&curve, 6, 100, {1.0f});
  EXPECT_TRUE(std::isnan(CurveEvaluate(&curve, 10)));
  EXPECT_EQ(curve.cachedTime, 10u);
  EXPECT_TRUE(std::isnan(curve.cachedValue));
  EXPECT_TRUE(std::isnan(CurveEvaluate(&curve, 10)));
}

TEST(Curve, CacheAnswersARepeatedTime) {
  Curve curve = IdentityCurve(1000);
  EXPECT_EQ(CurveEvaluate(&curve, 40), 40.0f);
  EXPECT_EQ(curve.cachedTime, 40u);
  EXPECT_EQ(curve.cachedValue, 40.0f);
  curve.segmentParams[0][1] = 500.0f;  // not seen while the time stays
  EXPECT_EQ(CurveEvaluate(&curve, 40), 40.0f);
  EXPECT_EQ(CurveEvaluate(&curve, 41), 541.0f);
  // A fresh curve's cache says time 4294967295 has the value 0.0, and that time is answered so.
  Curve fresh = IdentityCurve(kNever, 3.0f);
  EXPECT_EQ(CurveEvaluate(&fresh, kNever), 0.0f);
}

TEST(Curve, LoopMappings) {
  struct Case {
    const char* name;
    uint8_t mode;
    float begin, end;
    uint32_t time, mapped;
  };
  const Case cases[] = {
      {"loop: end itself", 1, 100, 300, 300, 300},
      {"loop: one past", 1, 100, 300, 301, 101},
      {"loop: wraps to begin", 1, 100, 300, 500, 100},
      {"loop: before begin", 1, 100, 300, 50, 50},
      {"loop: bounds truncated", 1, 100.9f, 300.7f, 301, 101},
      {"ping-pong: one past", 2, 100, 300, 301, 299},
      {"ping-pong: back at begin", 2, 100, 300, 500, 100},
      {"ping-pong: at end again", 2, 100, 300, 700, 300},
      {"ping-pong: turning again", 2, 100, 300, 701, 299},
      {"ping-pong: end itself", 2, 100, 300, 300, 300},
      {"mode 3 is off", 3, 100, 300, 500, 500},
      {"mode 255 is off", 255, 100, 300, 500, 500},
      {"off", 0, 100, 300, 500, 500},
      // No mapping exists for these: the time stays as it is.
      {"loop of length 0", 1, 300, 300, 500, 500},
      {"ping-pong of length 0", 2, 300.2f, 300.9f, 500, 500},
      {"ping-pong doubled length wraps", 2, 0, 2147483648.0f, 3000000000u, 3000000000u},
      {"NaN end", 1, 100, std::numeric_limits<float>::quiet_NaN(), 500, 500},
  };
  for (const Case& c : cases) {
    Curve curve = IdentityCurve(kNever);
    curve.loopMode = c.mode;
    curve.loopBegin = c.begin;
    curve.loopEnd = c.end;
    EXPECT_EQ(Evaluate(curve, c.time), static_cast<float>(c.mapped)) << c.name;
  }
}

// Catmull-Rom segments ------------------------------------------------------------------------

Curve SplineCurve(const float xs[12], const float ys[12]) {
  std::vector<float> params;
  for (int j = 0; j < 12; ++j) {
    params.push_back(xs[j]);
    params.push_back(ys[j]);
  }
  Curve curve = MakeCurve();
  AddSegment(&curve, 4, 5000000, params);
  return curve;
}

// The uniform Catmull-Rom curve in Hermite form: tangents (p2 - p0) / 2 and (p3 - p1) / 2.
double Hermite(double p0, double p1, double p2, double p3, double u) {
  double m1 = (p2 - p0) / 2, m2 = (p3 - p1) / 2;
  double u2 = u * u, u3 = u2 * u;
  return (2 * u3 - 3 * u2 + 1) * p1 + (u3 - 2 * u2 + u) * m1 + (-2 * u3 + 3 * u2) * p2 +
         (u3 - u2) * m2;
}

TEST(CurveSpline, ConstantPointsGiveTheirValueEverywhere) {
  float xs[12], ys[12];
  for (int j = 0; j < 12; ++j) {
    xs[j] = 10.0f * j + 3;
    ys[j] = 5.0f;
  }
  Curve curve = SplineCurve(xs, ys);
  for (uint32_t t : {0u, 2u, 3u, 4u, 47u, 113u, 114u, 500u, 1000113u, 1000114u, 4000000u}) {
    EXPECT_EQ(Evaluate(curve, t), 5.0f) << "time " << t;
  }
}

TEST(CurveSpline, RepeatedXRepeatsTheFirstValue) {
  const float xs[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const float ys[12] = {3, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  Curve curve = SplineCurve(xs, ys);
  for (uint32_t t = 0; t < 30; ++t) EXPECT_EQ(Evaluate(curve, t), 3.0f) << "time " << t;
  EXPECT_EQ(Evaluate(curve, 2000000), 3.0f);
}

TEST(CurveSpline, PointOutOfOrderRepeatsThePreviousPoint) {
  // (5, 100) comes after (10, 1): it becomes (11, 1), so 100 is never reached.
  const float xs[12] = {0, 10, 5, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  const float ys[12] = {0, 1, 100, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Curve curve = SplineCurve(xs, ys);
  EXPECT_EQ(Evaluate(curve, 10), 1.0f);
  EXPECT_EQ(Evaluate(curve, 11), 1.0f);
  EXPECT_EQ(Evaluate(curve, 20), 2.0f);
  for (uint32_t t = 0; t <= 20; ++t) EXPECT_LT(Evaluate(curve, t), 2.5f) << "time " << t;
}

// Evenly spaced points: between the ends the segment is the uniform Catmull-Rom curve through
// the points, with flat lines beyond the first and the last point.
TEST(CurveSpline, EvenPointsFollowTheUniformCurve) {
  float xs[12];
  const float ys[12] = {4, -2, 7.5f, 1, 0, 3, 9, -4, 2, 2, 6, -1};
  for (int j = 0; j < 12; ++j) xs[j] = 20.0f + 10.0f * j;
  Curve curve = SplineCurve(xs, ys);
  auto y = [&](int j) { return double{ys[j < 0 ? 0 : (j > 11 ? 11 : j)]}; };
  for (uint32_t t = 20; t <= 130; ++t) {
    int i = t == 20 ? 0 : static_cast<int>((t - 21) / 10);  // interval (x_i, x_i+1]
    double u = (t - xs[i]) / 10.0;
    double expected = Hermite(y(i - 1), y(i), y(i + 1), y(i + 2), u);
    EXPECT_NEAR(Evaluate(curve, t), expected, 1e-5) << "time " << t;
  }
  // At and before x1 - 1 the value is y1; after the last point the next interval holds on.
  EXPECT_EQ(Evaluate(curve, 19), ys[0]);
  EXPECT_EQ(Evaluate(curve, 0), ys[0]);
}

// Unevenly spaced points on a straight line: the re-projected neighbours stay on the line, so the
// curve is the line wherever both neighbours are real points.
TEST(CurveSpline, UnevenPointsOnALineStayOnIt) {
  const float xs[12] = {0, 3, 4, 10, 11, 30, 31, 33, 60, 61, 90, 200};
  float ys[12];
  for (int j = 0; j < 12; ++j) ys[j] = 2.0f * xs[j] - 7.0f;
  Curve curve = SplineCurve(xs, ys);
  for (uint32_t t = 3; t <= 90; ++t) EXPECT_FLOAT_EQ(Evaluate(curve, t), 2.0f * t - 7.0f) << t;
}

// Past 2^24 the local time is still exact: time 2^24 + 3 lies half way between the points at
// 2^24 + 2 and 2^24 + 4, where a float time would round onto the second of them.
TEST(CurveSpline, LargeTimesAreExact) {
  float xs[12], ys[12];
  for (int j = 0; j < 12; ++j) {
    xs[j] = 16777216.0f + 2.0f * j;
    ys[j] = j % 2 == 0 ? 0.0f : 8.0f;
  }
  Curve curve = SplineCurve(xs, ys);
  curve.segmentLengths[0] = kNever;
  // Points of y 8 and 0 with neighbours of y 0 and 8: the midpoint is (-0 + 9 * 8 + 9 * 0 - 8)
  // / 16.
  EXPECT_EQ(Evaluate(curve, 16777219), 4.0f);
  EXPECT_EQ(Evaluate(curve, 16777218), 8.0f);
}

TEST(CurveSpline, PastTheFarRightPointHoldsTheLastValue) {
  float xs[12], ys[12];
  for (int j = 0; j < 12; ++j) {
    xs[j] = static_cast<float>(j);
    ys[j] = static_cast<float>(j * j);
  }
  Curve curve = SplineCurve(xs, ys);
  // X(14) = 11 + 999999.
  EXPECT_EQ(Evaluate(curve, 1000011), 121.0f);
  EXPECT_EQ(Evaluate(curve, 4999999), 121.0f);
  // Just inside the far interval the curve leaves the last point at half the slope of the last
  // interval (21): its left neighbour is re-projected 999999 units out.
  EXPECT_NEAR(Evaluate(curve, 12), 121.0f + 10.5f, 0.01f);
}

TEST(CurveSpline, DegeneratePointsStayDefined) {
  // A point so far out that +1 no longer moves it: the points after it share its X.
  float xs[12] = {0, 10, 1e30f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  float ys[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Curve far = SplineCurve(xs, ys);
  // u is tiny there, and the left neighbour re-projected so far out makes the curve leave (10, 2)
  // at half the slope of the interval before: 2 + 0.05 (x - 10).
  EXPECT_FLOAT_EQ(Evaluate(far, 20), 2.5f);
  EXPECT_FLOAT_EQ(Evaluate(far, 4000000), 200001.5f);
  // X(13) = 9000000 puts the far right point on the stop key.
  for (int j = 0; j < 12; ++j) xs[j] = 8999989.0f + j;
  Curve right = SplineCurve(xs, ys);
  right.segmentLengths[0] = kNever;
  for (uint32_t t : {9000000u, 9000001u, 9999999u, 10000000u, 4000000000u}) {
    EXPECT_FALSE(std::isnan(Evaluate(right, t))) << t;
  }
  EXPECT_EQ(Evaluate(right, 4000000000u), 12.0f);
}

// ParamValue -----------------------------------------------------------------------------------

TEST(ParamValue, ConstantOrCurveById) {
  IdPool* curves = IdPoolCreate(sizeof(Curve));
  uint32_t id = IdPoolAdd(curves);
  *static_cast<Curve*>(IdPoolGet(id, curves)) = IdentityCurve(1000, 0.5f);
  uint32_t removedId = IdPoolAdd(curves);
  IdPoolRemoveAt(2, curves);

  float constant = -2.5f;
  uint32_t slot;
  memcpy(&slot, &constant, sizeof slot);
  EXPECT_EQ(ParamValueGet(slot, false, 7, curves), -2.5f);
  EXPECT_EQ(ParamValueGet(slot, false, 7, nullptr), -2.5f);
  EXPECT_EQ(ParamValueGet(id, true, 7, curves), 7.5f);
  struct Case {
    const char* name;
    uint32_t slot;
    const IdPool* pool;
  };
  for (const Case& c : {Case{"id 0", 0, curves}, Case{"free id", removedId, curves},
                        Case{"past the pool", 4097, curves}, Case{"no pool", id, nullptr}}) {
    EXPECT_EQ(ParamValueGet(c.slot, true, 7, c.pool), 0.0f) << c.name;
  }
  IdPoolDestroy(curves);
}

// Cosine table ---------------------------------------------------------------------------------

TEST(CosTable, EntriesAreDoubleCosinesRoundedToFloat) {
  ASSERT_TRUE(InitCosTable());
  float* table = CosTable;
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(InitCosTable());
  EXPECT_EQ(CosTable, table);
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_NEAR(table[2048], -1.0f, 1e-7);
  EXPECT_NEAR(table[4096], 1.0f, 1e-7);
  EXPECT_NEAR(table[1024], 0.0f, 1e-8);
  for (int i = 1; i < 8192; ++i) {
    // The constant is the short one, not pi: entry 1024 is cos(3.14159265 / 2), not 0.
    double angle = (i / 2048.0) * 3.14159265;
    ASSERT_EQ(table[i], static_cast<float>(std::cos(angle))) << "entry " << i;
  }
  EXPECT_NE(table[1024], static_cast<float>(std::cos(M_PI / 2)));
}

// Lookups are checked against a table whose entries are their own indices.
class CosTableIndexTable : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8192; ++i) indices_[i] = static_cast<float>(i);
    saved_ = CosTable;
    CosTable = indices_;
  }
  void TearDown() override { CosTable = saved_; }

 private:
  float indices_[8192];
  float* saved_ = nullptr;
};

TEST_F(CosTableIndexTable, LookupsUseTheTruncatingRemainder) {
  struct Case {
    int32_t steps;
    int entry;
  };
  const Case cases[] = {
      {0, 4096},     {1, 4097},     {-1, 4095},   {4095, 8191},      {4096, 4096},
      {-4096, 4096}, {-4097, 4095}, {8191, 8191}, {INT32_MIN, 4096}, {INT32_MAX, 8191},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CosTableLookup(c.steps), c.entry) << "steps " << c.steps;
  }
}

TEST_F(CosTableIndexTable, RadianLookups) {
  struct Case {
    const char* name;
    double radians;
    int entry;
  };
  const Case cases[] = {
      {"zero", 0.0, 4096},
      {"just under a quarter turn", 1.5707963266, 4096 + 1023},
      {"negative quarter turn", -1.5707963266, 4096 - 1023},
      {"one radian", 1.0, 4096 + 651},
      {"-2.5 radians", -2.5, 4096 - 1629},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 4096},
      {"huge", 1e30, 4096 + 4095},
      {"huge negative", -1e30, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CosTableRadians(c.radians), c.entry) << c.name;
  }
}

TEST(CurveNames, TablesHoldTheDocumentVocabulary) {
  const char* names[6] = {"Constant",           "Linear",   "Quadratic", "Sinus",
                          "Catmull-Rom Spline", "Sinus * x"};
  const int counts[6] = {1, 2, 3, 4, 24, 5};
  for (int row = 0; row < 6; ++row) {
    EXPECT_STREQ(kCurveTypeInfo[row].name, names[row]);
    EXPECT_EQ(kCurveTypeInfo[row].paramCount, counts[row]);
    if (counts[row] < 24) {
      EXPECT_STREQ(kCurveTypeInfo[row].paramNames[counts[row]], "") << row;
    }
  }
  EXPECT_STREQ(kCurveTypeInfo[2].formula, "f(x) = a * (x - b)^2 + c");
  EXPECT_STREQ(kCurveTypeInfo[5].formula, "f(x) = (a * x + e) * sin(x * b - c) + d");
  EXPECT_STREQ(kCurveTypeInfo[5].paramNames[4], "e");
  EXPECT_STREQ(kCurveTypeInfo[4].paramNames[0], "x1");
  EXPECT_STREQ(kCurveTypeInfo[4].paramNames[23], "y12");
  EXPECT_STREQ(kCurveLoopModeNames[0], "Off");
  EXPECT_STREQ(kCurveLoopModeNames[2], "Ping-pong");
  EXPECT_STREQ(kValueTypeNames[1], "Integer");
}

}  // namespace
