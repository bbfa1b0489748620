// Reading documents: the section walk of a document of 4,000 timeline items (reported as time per
// element), one of 50 meshes of 10,000 vertices read from their compressed objects, and the
// inflation of one such mesh object by stb_image (what the player uses) beside zlib's uncompress
// on the same bytes, and beside the whole compressed-object read with its framing check.
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "engine/timeline.h"
#include "player/document.h"
#include "player/document_read.h"
#include "player/load_timeline.h"
#include "support/document_xml.h"
#include "support/mesh_blob_bytes.h"

namespace {

// The 4,000 items go round-robin into 32 tracks, 125 to each, and the same count turns the
// iteration time into ms_per_element.
constexpr int kItems = 4000;
constexpr int kMeshes = 50;
constexpr uint32_t kVertices = 10000;

// Item n carries id n % 7, so ids 0 to 6 repeat, and type 5 on every third item (n = 0, 3, 6, ...)
// with type 0 on the rest; its parameter children and fog block are the same for every item.
XmlNode Item(int n) {
  std::vector<XmlNode> children = {
      ParamXml("constant", "1.5"),
      ParamXml("dynamic", "3"),
      ParamXml("constant", "-20"),
      ParamXml("constant", "0"),
      ParamXml("constant", "90"),
      ParamXml("constant", "0"),
      ParamXml("perspective", "60", "fov"),
      Xml("fog", {{"type", "1"}},
          {ParamXml("constant", "0.5"), ParamXml("constant", "10"), ParamXml("constant", "200"),
           Xml("colour", {{"type", "c"}, {"value", "0"}})})};
  return Xml("item",
             {{"id", std::to_string(n % 7)},
              {"space_before", "0"},
              {"length", "10"},
              {"offset", "0"},
              {"type", n % 3 == 0 ? "5" : "0"},
              {"rtex", "1"}},
             children);
}

// A temporary file holding the given bytes, reopened for reading so the loaders get a FILE*;
// failing to create or fully write it aborts the program, and the destructor closes and deletes
// it.
struct BenchFile {
  std::string path;
  FILE* file = nullptr;
  explicit BenchFile(const std::string& bytes) {
    char name[] = "/tmp/qvdocbench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) abort();
    close(fd);
    path = name;
    file = fopen(name, "rb");
  }
  ~BenchFile() {
    fclose(file);
    unlink(path.c_str());
  }
};

// The compressed mesh object is built once, on the first call, and each call returns its own copy
// of that string.
std::string MeshObject() {
  static std::string object = [] {
    MeshBlobContent content = MeshBlobSample(kVertices, 2, kVertices * 6);
    return CompressedObjectBytes(MeshBlobBytes(content), 6);
  }();
  return object;
}

// Only LoadDocument is timed, because the teardown runs with the timer paused. Each mesh's blob is
// reached by looking the mesh up in its pool, so that pass must come before the pools are
// destroyed. Ids run from 1 to the pool's count, and a document without a mesh pool skips the
// pass. A failed load marks the benchmark skipped but still goes through the teardown.
void LoadOnce(FILE* file, TimelineBlock* block, benchmark::State& state) {
  TiXmlDocument document;
  DocumentPools pools;
  GlCaps caps = {};
  caps.textureUnits = 2;
  TextureFormatTable formats = {};
  if (!LoadDocument(&document, "loading.xmlz", &pools, block, file, &caps, &formats, false)) {
    state.SkipWithError("document did not load");
  }
  state.PauseTiming();
  for (uint32_t id = 1; pools.meshes && id <= pools.meshes->count; ++id) {
    free(IdPoolGetAs<Mesh>(id, pools.meshes)->blob);
  }
  IdPool* all[] = {pools.scenes,    pools.materials,   pools.lights,  pools.texNodes,
                   pools.curves,    pools.dynTextures, pools.meshes,  pools.images,
                   pools.genmeshes, pools.textureRefs, pools.cubemaps};
  for (IdPool* pool : all) IdPoolDestroy(pool);
  state.ResumeTiming();
}

void BM_DocumentElements(benchmark::State& state) {
  DocumentXml xml;
  for (int t = 0; t < 32; ++t) xml.Section(13).children.push_back(Xml("track"));
  for (int n = 0; n < kItems; ++n) xml.Section(13).children[n % 32].children.push_back(Item(n));
  BenchFile package(
      DocumentPackage({{"loading.xmlz", CompressedObjectBytes(DocumentXmlText(xml))}}));
  auto block = std::make_unique<TimelineBlock>();
  for (auto _ : state) {
    TimelineBlockClear(block.get());
    LoadOnce(package.file, block.get(), state);
  }
  // Iterations × 4000 / 1000, taken as a rate and then inverted, is seconds per thousand elements,
  // which is milliseconds per element: 40 ms per iteration gives 0.04 / 4 = 0.01.
  state.counters["ms_per_element"] =
      benchmark::Counter(double(state.iterations()) * kItems / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DocumentElements)->Unit(benchmark::kMillisecond);

void BM_DocumentMeshes(benchmark::State& state) {
  DocumentXml xml;
  // Fifty section-3 entries each name their own object, mesh0 to mesh49, and all of them hold the
  // same compressed bytes. Section 13 gets one empty track, and the document goes first among the
  // objects.
  PackageObjects objects;
  for (int m = 0; m < kMeshes; ++m) {
    std::string name = "mesh" + std::to_string(m);
    xml.Section(3).children.push_back(Xml("mesh", {{"filename", name}}));
    objects.push_back({name, MeshObject()});
  }
  xml.Section(13).children.push_back(Xml("track"));
  objects.insert(objects.begin(), {"loading.xmlz", CompressedObjectBytes(DocumentXmlText(xml))});
  BenchFile package(DocumentPackage(objects));
  auto block = std::make_unique<TimelineBlock>();
  for (auto _ : state) {
    TimelineBlockClear(block.get());
    LoadOnce(package.file, block.get(), state);
  }
  state.counters["ms_per_mesh"] =
      benchmark::Counter(double(state.iterations()) * kMeshes / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DocumentMeshes)->Unit(benchmark::kMillisecond);

// The object's first four bytes, copied in host byte order, are used as the inflated size, and the
// compressed stream starts right after them.
uint32_t StatedSize(const std::string& object) {
  uint32_t size;
  memcpy(&size, object.data(), 4);
  return size;
}

void BM_InflateStb(benchmark::State& state) {
  std::string object = MeshObject();
  uint32_t size = StatedSize(object);
  std::string out(size, '\0');
  for (auto _ : state) {
    int produced =
        stbi_zlib_decode_buffer(out.data(), int(size), object.data() + 4, int(object.size() - 4));
    benchmark::DoNotOptimize(produced);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_InflateStb);

void BM_InflateZlibUncompress(benchmark::State& state) {
  std::string object = MeshObject();
  uint32_t size = StatedSize(object);
  std::string out(size, '\0');
  for (auto _ : state) {
    // uncompress overwrites length with the number of bytes it produced, so length is reset to the
    // buffer size before every call.
    uLongf length = size;
    int result = uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                            reinterpret_cast<const Bytef*>(object.data() + 4), object.size() - 4);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}
BENCHMARK(BM_InflateZlibUncompress);

// The player's whole read: lookup, framing check and inflation.
void BM_ReadCompressedObject(benchmark::State& state) {
  std::string object = MeshObject();
  // A package of this one object, so the read adds lookup and framing to the inflation measured
  // above; its bytes are counted at the inflated size so the three benchmarks compare.
  BenchFile package(DocumentPackage({{"mesh", object}}));
  for (auto _ : state) {
    uint32_t size = 0;
    uint8_t* bytes = ReadCompressedObject(package.file, "mesh", &size);
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * StatedSize(object));
}
BENCHMARK(BM_ReadCompressedObject);

}  // namespace

BENCHMARK_MAIN();
