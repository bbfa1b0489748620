// Reading every object of a 4096-object package by name, beside two floors that fetch the same
// bytes without any lookup: fseek + fread per object from the open file, and memcpy per object
// from the whole package held in memory. Then qvpack's list and extract commands, run as programs
// on a 25,000-object package, beside floors that print the table's lines and write the objects'
// files directly.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Writes a package of `count` objects of `objectSize` bytes (object i filled with byte i), named by
// `nameOf`, with the layout the package writer produces. Returns the package's bytes; `offsets`
// receives each object's first offset.
std::string WritePackage(const std::string& path, int count, uint32_t objectSize,
                         const std::function<std::string(int)>& nameOf,
                         std::vector<uint32_t>* offsets) {
  std::string table;
  std::string data;
  uint32_t offset = 35 + 40 * count;
  for (int i = 0; i < count; ++i) {
    std::string field = nameOf(i);
    field.resize(32, '\0');
    table += field;
    PutBigEndian32(&table, offset);
    PutBigEndian32(&table, offset + objectSize - 1);
    data.append(objectSize, char(i));
    if (offsets) offsets->push_back(offset);
    offset += objectSize;
  }
  std::string bytes = "DP\x01" + table + std::string(32, '\0') + data;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) abort();
  fclose(file);
  return bytes;
}

// Built once, in a temporary directory.
const BenchPackage& Package() {
  static BenchPackage package = [] {
    BenchPackage made;
    char dir[] = "/tmp/qvbench-XXXXXX";
    if (!mkdtemp(dir)) abort();
    made.dir = dir;
    made.path = made.dir + "/bench.dpk";
    for (int i = 0; i < kObjects; ++i)
      made.names.push_back("meshes/object" + std::to_string(i) + ".bin");
    made.bytes = WritePackage(
        made.path, kObjects, kObjectSize, [&](int i) { return made.names[i]; }, &made.offsets);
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

constexpr int kToolObjects = 25000;
constexpr uint32_t kToolObjectSize = 64;

struct ToolPackage {
  std::string dir;
  std::string path;
  std::string outDir;
  std::string bytes;
};

bool largePackageMade = false;

const ToolPackage& LargePackage() {
  static ToolPackage package = [] {
    largePackageMade = true;
    ToolPackage made;
    char dir[] = "/tmp/qvbench-XXXXXX";
    if (!mkdtemp(dir)) abort();
    made.dir = dir;
    made.path = made.dir + "/large.dpk";
    made.outDir = made.dir + "/out";
    made.bytes = WritePackage(
        made.path, kToolObjects, kToolObjectSize,
        [](int i) { return "object" + std::to_string(i) + ".bin"; }, nullptr);
    return made;
  }();
  return package;
}

// qvpack beside this program in the build tree (tools/qvpack next to bench/); QVPACK names another
// build of it, to compare two versions on the same package.
std::string QvpackPath() {
  if (const char* path = getenv("QVPACK")) return path;
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) abort();
  return std::filesystem::path(self).parent_path().parent_path().string() + "/tools/qvpack";
}

// Runs qvpack with its output sent to /dev/null and aborts the benchmark when it fails.
void RunQvpack(benchmark::State& state, const std::vector<std::string>& args) {
  std::string program = QvpackPath();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) state.SkipWithError((program + " failed").c_str());
}

void ResetOutDir(const ToolPackage& package) {
  std::filesystem::remove_all(package.outDir);
  std::filesystem::create_directory(package.outDir);
}

void BM_QvpackList25000(benchmark::State& state) {
  const ToolPackage& package = LargePackage();
  for (auto _ : state) RunQvpack(state, {"list", package.path});
  state.SetItemsProcessed(state.iterations() * kToolObjects);
}
BENCHMARK(BM_QvpackList25000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor of list: the table read in one go and its lines printed.
void BM_FloorPrintTable25000(benchmark::State& state) {
  const ToolPackage& package = LargePackage();
  FILE* sink = fopen("/dev/null", "w");
  for (auto _ : state) {
    FILE* file = fopen(package.path.c_str(), "rb");
    std::vector<uint8_t> table(40 * kToolObjects);
    fseek(file, 3, SEEK_SET);
    benchmark::DoNotOptimize(fread(table.data(), 1, table.size(), file));
    fclose(file);
    for (int i = 0; i < kToolObjects; ++i) {
      const uint8_t* record = table.data() + 40 * i;
      fprintf(sink, "%10u  %s\n", kToolObjectSize, reinterpret_cast<const char*>(record));
    }
  }
  fclose(sink);
  state.SetItemsProcessed(state.iterations() * kToolObjects);
}
BENCHMARK(BM_FloorPrintTable25000)->Unit(benchmark::kMillisecond);

void BM_QvpackExtract25000(benchmark::State& state) {
  const ToolPackage& package = LargePackage();
  for (auto _ : state) {
    state.PauseTiming();
    ResetOutDir(package);
    state.ResumeTiming();
    RunQvpack(state, {"extract", package.path, package.outDir});
  }
  state.SetItemsProcessed(state.iterations() * kToolObjects);
}
BENCHMARK(BM_QvpackExtract25000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor of extract: every object's bytes, already in memory, written to a file of its own.
void BM_FloorWriteFiles25000(benchmark::State& state) {
  const ToolPackage& package = LargePackage();
  for (auto _ : state) {
    state.PauseTiming();
    ResetOutDir(package);
    state.ResumeTiming();
    for (int i = 0; i < kToolObjects; ++i) {
      std::string path = package.outDir + "/object" + std::to_string(i) + ".bin";
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const char* bytes = package.bytes.data() + 35 + 40 * kToolObjects + kToolObjectSize * i;
      benchmark::DoNotOptimize(write(fd, bytes, kToolObjectSize));
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kToolObjects);
}
BENCHMARK(BM_FloorWriteFiles25000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(Package().path.c_str());
  rmdir(Package().dir.c_str());
  if (largePackageMade) std::filesystem::remove_all(LargePackage().dir);
  return 0;
}
