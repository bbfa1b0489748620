// Generated-mesh animation per kind and vertex normals of a 100,000-triangle mesh.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/curve.h"
#include "engine/mesh.h"

namespace {

// kind 0 "RainGrid" steps the simulation on every call; "RainGridBlend" only re-blends the heights.
void GenmeshAnimateKind(benchmark::State& state, uint32_t kind, float paramStep) {
  InitCosTable();
  void* cell = nullptr;
  Mesh mesh;
  // When GenmeshCreate fails, the run is marked skipped and returns before the loop, so
  // GenmeshFree is only reached for a mesh that was made.
  if (!GenmeshCreate(kind, &cell, &mesh)) {
    state.SkipWithError("out of memory");
    return;
  }
  // params[0] is the only value that moves between calls, by paramStep each time; params[1] stays
  // 0.37 for every kind.
  float params[2] = {0.0f, 0.37f};
  for (auto _ : state) {
    params[0] += paramStep;
    GenmeshAnimate(kind, params, &cell, &mesh);
    benchmark::DoNotOptimize(mesh.positions);
  }
  state.SetItemsProcessed(state.iterations() * mesh.vertexCount);
  GenmeshFree(kind, &cell, &mesh);
}
BENCHMARK_CAPTURE(GenmeshAnimateKind, RainGridStep, kGenmeshRainGrid, 1.0f);
BENCHMARK_CAPTURE(GenmeshAnimateKind, RainGridBlend, kGenmeshRainGrid, 1e-7f);
BENCHMARK_CAPTURE(GenmeshAnimateKind, WaveGrid, kGenmeshWaveGrid, 0.02f);
BENCHMARK_CAPTURE(GenmeshAnimateKind, SpiralDisc, kGenmeshSpiralDisc, 0.001f);

// A 251 x 201 vertex sheet with a bumpy height: 250 x 200 cells of two triangles each.
void MeshComputeNormals100k(benchmark::State& state) {
  // 251 × 201 = 50,451 vertices, so 250 × 200 cells of two triangles give 100,000 triangles.
  const uint32_t columns = 251, rows = 201;
  std::vector<float> positions;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      // x is the row, z the column, and y is (7r + 13c) mod 5 tenths, from 0 to 0.4: at r = 0, c =
      // 1 it is 13 mod 5 = 3, so 0.3.
      positions.insert(positions.end(), {float(r), float((r * 7 + c * 13) % 5) * 0.1f, float(c)});
    }
  }
  std::vector<uint32_t> indices;
  for (uint32_t r = 0; r + 1 < rows; ++r) {
    for (uint32_t c = 0; c + 1 < columns; ++c) {
      uint32_t a = r * columns + c;
      // Corner a, the next column a + 1, the next row a + columns and the diagonal a + columns + 1
      // make two triangles sharing that diagonal: at r = 0, c = 0 they are 0, 1, 252 and 0, 252,
      // 251.
      indices.insert(indices.end(), {a, a + 1, a + columns + 1, a, a + columns + 1, a + columns});
    }
  }
  std::vector<float> normals(positions.size());
  Mesh mesh;
  // Zeroed first, so every Mesh field set below is the only one that is not zero.
  memset(&mesh, 0, sizeof mesh);
  mesh.vertexCount = columns * rows;
  mesh.indexCount = static_cast<uint32_t>(indices.size());
  mesh.positions = positions.data();
  mesh.normals = normals.data();
  mesh.indices = indices.data();
  for (auto _ : state) {
    MeshComputeNormals(&mesh);
    benchmark::DoNotOptimize(normals.data());
  }
  // Items are triangles: 600,000 indices / 3 = 100,000 per call.
  state.SetItemsProcessed(state.iterations() * (mesh.indexCount / 3));
  state.counters["triangles"] = mesh.indexCount / 3;
}
BENCHMARK(MeshComputeNormals100k);

}  // namespace

BENCHMARK_MAIN();
