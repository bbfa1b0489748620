// Curve evaluation per segment type.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/curve.h"

namespace {

// One evaluation per iteration; the time moves on every call so the cache never answers.
void CurveEvaluateType(benchmark::State& state, uint32_t type) {
  Curve curve;
  memset(&curve, 0, sizeof curve);
  curve.cachedTime = 0xFFFFFFFFu;
  curve.segmentCount = 1;
  curve.segmentTypes[0] = type;
  curve.segmentLengths[0] = 1000000;
  for (int j = 0; j < 24; ++j) {
    // Catmull-Rom points 100 apart with varying heights; the formulas take the first five.
    curve.segmentParams[0][j] = j % 2 == 0 ? 100.0f * (j / 2) : float((j * 37) % 11) - 5.0f;
  }
  curve.segmentParams[0][1] = type == 4 ? 3.0f : 0.01f;
  uint32_t t = 0;
  for (auto _ : state) {
    t = (t + 7) % 1200;
    benchmark::DoNotOptimize(CurveEvaluate(&curve, t));
  }
}
BENCHMARK_CAPTURE(CurveEvaluateType, Constant, 0);
BENCHMARK_CAPTURE(CurveEvaluateType, Linear, 1);
BENCHMARK_CAPTURE(CurveEvaluateType, Quadratic, 2);
BENCHMARK_CAPTURE(CurveEvaluateType, Sinus, 3);
BENCHMARK_CAPTURE(CurveEvaluateType, CatmullRom, 4);
BENCHMARK_CAPTURE(CurveEvaluateType, SinusTimesX, 5);

}  // namespace

BENCHMARK_MAIN();
