// Reading every object of a 4096-object package by name, beside two floors that fetch the same
// bytes without any lookup: fseek + fread per object from the open file, and memcpy per object
// from the whole package held in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/dpk_reader.h"

namespace {

constexpr int kObjects = 4096;
constexpr uint32_t kObjectSize = 256;

struct BenchPackage {
  std::string dir;
  std::string path;
  std::vector<std::string> names;
  std::vector<uint32_t> offsets;
  std::string bytes;
};

void PutBigEndian32(std::string* out, uint32_t value) {
  out->push_back(char(value >> 24));
  out->push_back(char(value >> 16));
  out->push_back(char(value >> 8));
  out->push_back(char(value));
}

// Built once, in a temporary directory, with the layout the package writer produces.
const BenchPackage& Package() {
  static BenchPackage package = [] {
    BenchPackage made;
    char dir[] = "/tmp/qvbench-XXXXXX";
    if (!mkdtemp(dir)) abort();
    made.dir = dir;
    made.path = made.dir + "/bench.dpk";
    std::string table;
    std::string data;
    uint32_t offset = 35 + 40 * kObjects;
    for (int i = 0; i < kObjects; ++i) {
      std::string name = "meshes/object" + std::to_string(i) + ".bin";
      std::string field = name;
      field.resize(32, '\0');
      table += field;
      PutBigEndian32(&table, offset);
      PutBigEndian32(&table, offset + kObjectSize - 1);
      data.append(kObjectSize, char(i));
      made.names.push_back(name);
      made.offsets.push_back(offset);
      offset += kObjectSize;
    }
    made.bytes = "DP\x01" + table + std::string(32, '\0') + data;
    FILE* file = fopen(made.path.c_str(), "wb");
    if (!file || fwrite(made.bytes.data(), 1, made.bytes.size(), file) != made.bytes.size())
      abort();
    fclose(file);
    return made;
  }();
  return package;
}

void BM_DpkReadObjectEveryObject(benchmark::State& state) {
  const BenchPackage& package = Package();
  FILE* file = fopen(package.path.c_str(), "rb");
  for (auto _ : state) {
    for (const std::string& name : package.names) {
      uint32_t size = 0;
      uint8_t* bytes = DpkReadObject(file, name.c_str(), &size);
      benchmark::DoNotOptimize(bytes);
      free(bytes);
    }
  }
  fclose(file);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_DpkReadObjectEveryObject)->Unit(benchmark::kMillisecond);

void BM_FloorFreadEveryObject(benchmark::State& state) {
  const BenchPackage& package = Package();
  FILE* file = fopen(package.path.c_str(), "rb");
  for (auto _ : state) {
    for (uint32_t offset : package.offsets) {
      uint8_t* bytes = static_cast<uint8_t*>(malloc(kObjectSize));
      fseek(file, long(offset), SEEK_SET);
      benchmark::DoNotOptimize(fread(bytes, 1, kObjectSize, file));
      free(bytes);
    }
  }
  fclose(file);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_FloorFreadEveryObject)->Unit(benchmark::kMillisecond);

void BM_FloorMemcpyEveryObject(benchmark::State& state) {
  const BenchPackage& package = Package();
  for (auto _ : state) {
    for (uint32_t offset : package.offsets) {
      uint8_t* bytes = static_cast<uint8_t*>(malloc(kObjectSize));
      memcpy(bytes, package.bytes.data() + offset, kObjectSize);
      benchmark::DoNotOptimize(bytes);
      free(bytes);
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_FloorMemcpyEveryObject)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(Package().path.c_str());
  rmdir(Package().dir.c_str());
  return 0;
}
