// Each generator kind at 256 x 256 beside a memcpy of the same 196,608 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "texgen/generators.h"
#include "texgen/maze.h"

namespace {

// 256 × 256 pixels × 3 bytes = 196,608 bytes.
constexpr size_t kImageBytes = 256 * 256 * 3;

void SetRates(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // With the rate flag the counter becomes bytes × 1e-9 × iterations per second, and the inverse
  // flag turns that into nanoseconds per byte: 1 ms per image gives 1e-3 / 196,608e-9 ≈ 5.09.
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(bytes) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kImageBytes, 1), to(kImageBytes);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kImageBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetRates(state, kImageBytes);
}
BENCHMARK(BM_Memcpy);

void BM_Generate(benchmark::State& state) {
  MazeTilesInit();
  TexGenParams params{};
  params.kind = static_cast<uint32_t>(state.range(0));
  // One row of values per generator kind, indexed by kind, so DenseRange(0, 5) must stay within
  // these six rows.
  const std::vector<std::vector<float>> values = {
      {0.2f, 0.5f, 0.9f},
      {0.9f, 0.6f, 0.3f, 2, 3},
      {1, 0.8f, 0.1f, 0, 0.2f, 0.9f, 1.7f, 20},
      {0.9f, 0.8f, 0.7f, 3, 42, 0.5f},
      {0.8f, 0.3f, 0.2f, 0.9f, 0.9f, 0.85f, 7, 3, 3, 2, 40},
      {1, 0.9f, 0.8f, 1234},
  };
  const std::vector<float>& v = values[params.kind];
  // Only the first v.size() values are set; the rest stay zero from params{}.
  for (size_t i = 0; i < v.size(); ++i) params.values[i] = v[i];
  std::vector<uint8_t> pixels(kImageBytes);
  TexGenerator generator{&params, pixels.data()};
  for (auto _ : state) {
    TexGenGenerate(&generator, 256);
    benchmark::DoNotOptimize(pixels.data());
  }
  // The label is taken from the kind's row of kGeneratorInfo.
  state.SetLabel(kGeneratorInfo[params.kind].name);
  SetRates(state, kImageBytes);
}
BENCHMARK(BM_Generate)->DenseRange(0, 5);

}  // namespace

BENCHMARK_MAIN();
