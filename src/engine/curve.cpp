#include "engine/curve.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/id_pool.h"

float* CosTable = nullptr;

const CurveTypeInfo kCurveTypeInfo[6] = {
    {"Constant", "f(x) = a", 1, {"a"}},
    {"Linear", "f(x) = a * x + b", 2, {"a", "b"}},
    {"Quadratic", "f(x) = a * (x - b)^2 + c", 3, {"a", "b", "c"}},
    {"Sinus", "f(x) = a * sin(x * b - c) + d", 4, {"a", "b", "c", "d"}},
    {"Catmull-Rom Spline",
     "Catmull-Rom Spline",
     24,
     {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4", "x5", "y5", "x6", "y6", "x7", "y7", "x8",
      "y8", "x9", "y9", "x10", "y10", "x11", "y11", "x12", "y12"}},
    {"Sinus * x", "f(x) = (a * x + e) * sin(x * b - c) + d", 5, {"a", "b", "c", "d", "e"}},
};

const char kCurveLoopModeNames[3][32] = {"Off", "Loop", "Ping-pong"};
const char kValueTypeNames[2][32] = {"Float", "Integer"};

namespace {

// Maps a time past the loop end back into the loop. A loop of length 0, or a ping-pong loop whose
// doubled length wraps to 0, has no mapping: the time is left as it is rather than divided by 0.
uint32_t LoopMap(const Curve& curve, uint32_t t) {
  if (curve.loopMode != 1 && curve.loopMode != 2) return t;
  uint32_t end = static_cast<uint32_t>(static_cast<int64_t>(curve.loopEnd));
  if (t <= end) return t;
  uint32_t begin = static_cast<uint32_t>(static_cast<int64_t>(curve.loopBegin));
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

float CatmullRom(const float* params, float x) {
  float px[16], py[16];
  px[0] = -999999.0f;
  py[0] = params[1];
  px[1] = params[0] - 1.0f;
  py[1] = params[1];
  px[2] = params[0];
  py[2] = params[1];
  for (int j = 3; j <= 13; ++j) {
    float xj = params[2 * (j - 2)];
    float yj = params[2 * (j - 2) + 1];
    // Points out of order or closer than 1 repeat the previous point one step further on.
    if (px[j - 1] + 1.0f > xj) {
      px[j] = px[j - 1] + 1.0f;
      py[j] = py[j - 1];
    } else {
      px[j] = xj;
      py[j] = yj;
    }
  }
  px[14] = px[13] + 999999.0f;
  py[14] = py[13];
  px[15] = 9999999.0f;
  py[15] = py[13];

  int k = 1;
  while (k < 15 && !(x <= px[k])) ++k;
  if (k == 1) return params[1];
  if (x > px[14]) return py[13];

  float d = px[k] - px[k - 1];
  float u = (x - px[k - 1]) / d;
  float p1 = py[k - 1];
  float p2 = py[k];
  // The outer neighbours are re-projected to this interval's width so uneven spacing still gets
  // the uniform weights.
  float p0 = py[k - 1] + d * (py[k - 1] - py[k - 2]) / (px[k - 2] - px[k - 1]);
  float p3 = py[k] + d * (py[k + 1] - py[k]) / (px[k + 1] - px[k]);
  return 0.5f * (2.0f * p1 + (p2 - p0) * u + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * u * u +
                 (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * u * u * u);
}

// x is the local time taken exactly (a u32 fits a double); the sine is taken in single precision of
// an argument rounded to f32.
float SegmentValue(uint32_t type, const float* p, double x) {
  switch (type) {
    case 0:
      return p[0];
    case 1:
      return static_cast<float>(p[0] * x + p[1]);
    case 2:
      return static_cast<float>(p[0] * (x - p[1]) * (x - p[1]) + p[2]);
    case 3:
      return static_cast<float>(p[0] * sinf(static_cast<float>(x * p[1] - p[2])) + p[3]);
    case 4:
      return CatmullRom(p, static_cast<float>(x));
    case 5:
      return static_cast<float>((p[0] * x + p[4]) * sinf(static_cast<float>(x * p[1] - p[2])) + p[3]);
    default:
      return std::numeric_limits<float>::quiet_NaN();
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
  float value = SegmentValue(curve->segmentTypes[i], curve->segmentParams[i], static_cast<double>(t));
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
    printf("Out of memory for the cosine table.\n");
    return false;
  }
  table[0] = 1.0f;
  for (int i = 1; i < 8192; ++i) table[i] = static_cast<float>(cos(i * 3.14159265 * (1.0 / 2048)));
  CosTable = table;
  return true;
}
