// The bundled demo's package (build/demo/demo.dpk, made by the build): the time to read every
// object's bytes from it, and to read them and inflate the compressed ones (the documents and the
// mesh data) as the player does while it loads. Beside the demo's load time (launcher press to
// first frame), this tells how much of that time the package itself takes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/dpk_reader.h"
#include "package/dpk_tool.h"
#include "player/document_read.h"

namespace {

const std::string kPackage = std::string(QV_BINARY_DIR) + "/demo/demo.dpk";

struct Objects {
  std::vector<std::string> names;
  uint64_t bytes = 0;  // as stored
};

bool Compressed(const std::string& name) {
  auto endsWith = [&](const char* end) {
    size_t n = strlen(end);
    return name.size() >= n && name.compare(name.size() - n, n, end) == 0;
  };
  return endsWith(".xmlz") || endsWith(".mesh");
}

Objects PackageObjects(FILE* package) {
  Objects objects;
  DpkListNode* list = DpkReadTable(package);
  for (DpkListNode* node = list; node && node->name; node = node->next) {
    objects.names.push_back(node->name);
  }
  DpkListFree(list);
  for (const std::string& name : objects.names) {
    uint32_t size = 0;
    free(DpkReadObject(package, name.c_str(), &size));
    objects.bytes += size;
  }
  return objects;
}

void Run(benchmark::State& state, bool inflate) {
  FILE* package = fopen(kPackage.c_str(), "rb");
  if (!package) {
    state.SkipWithError("no build/demo/demo.dpk: build the demo_package target");
    return;
  }
  Objects objects = PackageObjects(package);
  uint64_t inflated = 0;
  for (auto _ : state) {
    inflated = 0;
    for (const std::string& name : objects.names) {
      uint32_t size = 0;
      uint8_t* bytes = inflate && Compressed(name)
                           ? ReadCompressedObject(package, name.c_str(), &size)
                           : DpkReadObject(package, name.c_str(), &size);
      benchmark::DoNotOptimize(bytes);
      inflated += size;
      free(bytes);
    }
  }
  fclose(package);
  state.counters["objects"] = static_cast<double>(objects.names.size());
  state.counters["stored_bytes"] = static_cast<double>(objects.bytes);
  state.counters["read_bytes"] = static_cast<double>(inflated);
}

void BM_DemoPackageRead(benchmark::State& state) { Run(state, false); }
void BM_DemoPackageReadAndInflate(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_DemoPackageRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoPackageReadAndInflate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
