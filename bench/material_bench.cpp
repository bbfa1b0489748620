// MaterialBuildPasses followed by PassListFree, as scene drawing does for every object in every
// frame: a one-pass kind, a two-pass kind and a kind with no pass.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/material.h"

namespace {

void BM_MaterialBuildPasses(benchmark::State& state) {
  IdPool* pool = IdPoolCreate(sizeof(Material));
  uint32_t id = IdPoolAdd(pool);
  Material* material = IdPoolGetAs<Material>(id, pool);
  memset(material, 0, sizeof *material);
  material->kind = static_cast<uint32_t>(state.range(0));
  GlCaps caps = {};
  caps.textureUnits = 2;
  caps.dot3 = 1;
  for (auto _ : state) {
    PassList* list = MaterialBuildPasses(id, pool, &caps);
    benchmark::DoNotOptimize(list);
    PassListFree(list);
  }
  IdPoolDestroy(pool);
}
BENCHMARK(BM_MaterialBuildPasses)->ArgNames({"kind"})->Arg(2)->Arg(18)->Arg(24);

}  // namespace

BENCHMARK_MAIN();
