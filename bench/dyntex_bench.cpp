// DynTexRender per kind at 512 x 512, reported as time per pixel ("pixel" counter). The Amoba rows
// either spread (a new step every frame) or only copy its image (the same step).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/curve.h"
#include "engine/dyntex.h"

namespace {

constexpr uint32_t kSize = 512;

// Marked invariant-rate and inverted, the counter is seconds per pixel: a render covers 262,144
// pixels, so 2.6 ms per render reads as about 9.9 ns.
void SetPixelCounter(benchmark::State& state) {
  state.counters["pixel"] = benchmark::Counter(
      kSize * kSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DynTexRender(benchmark::State& state) {
  InitCosTable();
  uint32_t kind = static_cast<uint32_t>(state.range(0));
  uint8_t bits = static_cast<uint8_t>(state.range(1));
  // The bytes per frame follow the bit depth: 786,432 at 24 bits and 262,144 at 8.
  std::vector<uint8_t> out(kSize * kSize * bits / 8);
  float params[2] = {123.4f, 5.6f};
  for (auto _ : state) {
    DynTexRender(kind, kSize, kSize, bits, params, nullptr, out.data());
    benchmark::DoNotOptimize(out.data());
    // The first parameter moves on every frame, so successive renders work from different inputs.
    params[0] += 1.0f;
  }
  SetPixelCounter(state);
}
BENCHMARK(BM_DynTexRender)
    ->ArgNames({"kind", "bits"})
    ->Args({0, 24})
    ->Args({1, 24})
    ->Args({1, 8})
    ->Args({3, 24})
    ->Args({3, 8})
    ->Args({4, 24})
    ->Unit(benchmark::kMicrosecond);

void BM_DynTexRenderAmoba(benchmark::State& state) {
  bool spread = state.range(0) != 0;
  void* cell = nullptr;
  // Kind 2 keeps its cell state between renders, so the state is made before the loop and freed
  // after it with the same kind, size and bit depth.
  DynTexStateCreate(2, kSize, kSize, 24, &cell);
  std::vector<uint8_t> out(kSize * kSize * 3);
  float params[2] = {1.0f, 0.0f};
  for (auto _ : state) {
    DynTexRender(2, kSize, kSize, 24, params, &cell, out.data());
    benchmark::DoNotOptimize(out.data());
    if (spread) params[0] += 1.0f;
  }
  SetPixelCounter(state);
  DynTexStateFree(2, kSize, kSize, 24, &cell);
}
BENCHMARK(BM_DynTexRenderAmoba)
    ->ArgNames({"spread"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
