#include "engine/curve.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/console.h"
#include "engine/id_pool.h"
#include "engine/numeric.h"

float* CosTable = nullptr;

const CurveTypeInfo kCurveTypeInfo[6] = {
    {"Constant", "f(x) = a", 1, {"a"}},
    {"Linear", "f(x) = a * x + b", 2, {"a", "b"}},
    {"Quadratic", "f(x) = a * (x - b)^2 + c", 3, {"a", "b", "c"}},
    {"Sinus", "f(x) = a * sin(x * b - c) + d", 4, {"a", "b", "c", "d"}},
    {"Catmull-Rom Spline", "Catmull-Rom Spline", 24, {"x1",  "y1",  "x2",  "y2",  "x3",  "y3",
                                                      "x4",  "y4",  "x5",  "y5",  "x6",  "y6",
                                                      "x7",  "y7",  "x8",  "y8",  "x9",  "y9",
                                                      "x10", "y10", "x11", "y11", "x12", "y12"}},
    {"Sinus * x", "f(x) = (a * x + e) * sin(x * b - c) + d", 5, {"a", "b", "c", "d", "e"}},
};

const char kCurveLoopModeNames[3][32] = {"Off", "Loop", "Ping-pong"};
const char kValueTypeNames[2][32] = {"Float", "Integer"};

namespace {

// A loop bound as a time: truncated toward zero and taken modulo 2^32, so a negative bound wraps as
// an unsigned time would.
uint32_t LoopBoundTime(float bound) { return static_cast<uint32_t>(TruncSaturate64(bound)); }

// Maps a time past the loop end back into the loop. A loop of length 0, or a ping-pong loop whose
// doubled length wraps to 0, has no mapping: the time is left as it is rather than divided by 0.
uint32_t LoopMap(const Curve& curve, uint32_t t) {
  if (curve.loopMode != 1 && curve.loopMode != 2) return t;
  uint32_t end = LoopBoundTime(curve.loopEnd);
  if (t <= end) return t;
  uint32_t begin = LoopBoundTime(curve.loopBegin);
  uint32_t length = end - begin;
  if (curve.loopMode == 1) {
    if (length == 0) return t;
    return (t - begin) % length + begin;
  }
  uint32_t twice = 2u * length;
  if (twice == 0) return t;
  uint32_t d = (t - begin) % twice;
  return begin + (d <= length ? d : twice - d);
}

// The value at X(k) + width of the straight line through (xa, ya) and (xb, yb) seen from (xa, ya):
// the outer neighbour re-projected to the current interval's width. Two points on one X (which the
// raising of the points leaves only where +1 no longer changes a huge X, and for x1 = -999998) lie
// on a flat line.
double Reproject(double xa, double ya, double xb, double yb, double width) {
  double run = xb - xa;
  if (run == 0.0) return ya;
  return ya + width * (yb - ya) / run;
}

// The points and the weights are worked in double precision from the f32 parameters, so x (a local
// time up to 2^32) is compared exactly and "X before + 1" always steps; the value is rounded to f32
// once, by the caller.
double CatmullRom(const float* params, double x) {
  double px[16], py[16];
  px[0] = -999999.0;
  py[0] = params[1];
  px[1] = static_cast<double>(params[0]) - 1.0;
  py[1] = params[1];
  px[2] = params[0];
  py[2] = params[1];
  for (int j = 3; j <= 13; ++j) {
    double xj = params[2 * (j - 2)];
    double yj = params[2 * (j - 2) + 1];
    // Points out of order or closer than 1 repeat the previous point one step further on.
    if (px[j - 1] + 1.0 > xj) {
      px[j] = px[j - 1] + 1.0;
      py[j] = py[j - 1];
    } else {
      px[j] = xj;
      py[j] = yj;
    }
  }
  px[14] = px[13] + 999999.0;
  py[14] = py[13];
  px[15] = 9999999.0;
  py[15] = py[13];

  int k = 1;
  while (k < 15 && !(x <= px[k])) ++k;
  if (k == 1) return params[1];
  // Past X(14) (the search then stops at the stop key or runs out of points) the curve holds the
  // last point's y. X grows from point 1 on, so every k below 15 has x <= X(14).
  if (k == 15) return py[13];

  double d = px[k] - px[k - 1];
  double u = (x - px[k - 1]) / d;
  double p1 = py[k - 1];
  double p2 = py[k];
  double p0 = Reproject(px[k - 1], py[k - 1], px[k - 2], py[k - 2], -d);
  double p3 = Reproject(px[k], py[k], px[k + 1], py[k + 1], d);
  return 0.5 * (2.0 * p1 + (p2 - p0) * u + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * u * u +
                (-p0 + 3.0 * p1 - 3.0 * p2 + p3) * u * u * u);
}

// The sine of the segment types 3 and 5: its argument is rounded to f32 and the sine is taken in
// single precision.
double SineF32(double argument) { return sinf(RoundF32(argument)); }

// x is the local time taken exactly (every u32 is a double); the formulas are worked in double and
// rounded to f32 once, by the caller.
double SegmentValue(uint32_t type, const float* p, double x) {
  switch (type) {
    case 0:
      return p[0];
    case 1:
      return p[0] * x + p[1];
    case 2:
      return p[0] * (x - p[1]) * (x - p[1]) + p[2];
    case 3:
      return p[0] * SineF32(x * p[1] - p[2]) + p[3];
    case 4:
      return CatmullRom(p, x);
    case 5:
      return (p[0] * x + p[4]) * SineF32(x * p[1] - p[2]) + p[3];
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace

float CurveEvaluate(Curve* curve, uint32_t time) {
  if (curve->segmentCount == 0) return 1.0f;
  if (time == curve->cachedTime) return curve->cachedValue;
  curve->cachedTime = time;

  uint32_t t = LoopMap(*curve, time);
  // A count above 16 would walk off the record; the last real segment holds instead.
  int count = curve->segmentCount > kCurveMaxSegments ? kCurveMaxSegments : curve->segmentCount;
  int i = 0;
  while (t > curve->segmentLengths[i]) {
    if (i + 1 == count) {
      t = curve->segmentLengths[i];
      break;
    }
    t -= curve->segmentLengths[i];
    ++i;
  }
  float value = RoundF32(
      SegmentValue(curve->segmentTypes[i], curve->segmentParams[i], static_cast<double>(t)));
  curve->cachedValue = value;
  return value;
}

float ParamValueGet(uint32_t slot, bool isCurve, uint32_t time, const IdPool* curves) {
  if (!isCurve) {
    float constant;
    memcpy(&constant, &slot, sizeof constant);
    return constant;
  }
  Curve* curve = IdPoolGetAs<Curve>(slot, curves);
  return curve ? CurveEvaluate(curve, time) : 0.0f;
}

bool InitCosTable() {
  if (CosTable) return true;
  float* table = static_cast<float*>(malloc(8192 * sizeof(float)));
  if (!table) {
    ConsolePrintf("Out of memory for the cosine table.\n");
    return false;
  }
  table[0] = 1.0f;
  for (int i = 1; i < 8192; ++i) table[i] = RoundF32(cos(i * 3.14159265 * (1.0 / 2048)));
  CosTable = table;
  return true;
}
