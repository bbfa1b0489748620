// Each operator of the texture graph at 256 x 256, and the evaluation of a 50-node graph, beside
// a memcpy of the same bytes. The output operator and the mip chain need an OpenGL window; they
// report an error where none can be opened.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "texgen/generators.h"
#include "texgen/mipmap.h"
#include "texgen/texgraph.h"

namespace {

constexpr uint32_t kSize = 256;
// 196,608 bytes per RGB image.
constexpr size_t kImageBytes = kSize * kSize * 3;

const TextureFormatTable kFormats = {{GL_RGB, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB,
                                      GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB}};

void SetRates(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(bytes) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// opened is −1 until the first try, then 1 or 0: the window is made at most once per process, and
// a failure is not retried. glewInit comes after the video mode, which makes the OpenGL context.
bool OpenWindow() {
  static int opened = -1;
  if (opened < 0) {
    opened = SDL_Init(SDL_INIT_VIDEO) == 0 && SDL_SetVideoMode(64, 64, 24, SDL_OPENGL) &&
             glewInit() == GLEW_OK;
  }
  return opened == 1;
}

std::vector<uint8_t> RandomImage(unsigned seed) {
  std::vector<uint8_t> image(kImageBytes);
  // Seeding srand makes the image the same on every run with the same C library.
  srand(seed);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(rand());
  return image;
}

TexNode* AddNode(IdPool* pool, uint8_t op, uint32_t input1, uint32_t input2,
                 std::vector<float> params) {
  uint32_t id = IdPoolAdd(pool);
  TexNode* node = static_cast<TexNode*>(IdPoolGet(id, pool));
  memset(node, 0, sizeof(TexNode));
  node->op = op;
  node->input1 = input1;
  node->input2 = input2;
  for (size_t i = 0; i < params.size(); ++i) node->params[i] = params[i];
  node->state = kTexNodePending;
  return node;
}

void FreePool(IdPool* pool) {
  // Ids run from 1 to count; free takes a null image without effect, and only nodes that hold a
  // texture have it deleted.
  for (uint32_t p = 1; p <= pool->count; ++p) {
    TexNode* node = static_cast<TexNode*>(IdPoolGetAt(p, pool));
    free(node->image);
    if (node->glTexture) glDeleteTextures(1, &node->glTexture);
  }
  IdPoolDestroy(pool);
}

void BM_Memcpy(benchmark::State& state) {
  size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  SetRates(state, bytes);
}
// One image and fifty images, the sizes of one operator and of the 50-node graph.
BENCHMARK(BM_Memcpy)->Arg(kImageBytes)->Arg(50 * kImageBytes);

void BM_Operator(benchmark::State& state) {
  uint8_t op = static_cast<uint8_t>(state.range(0));
  // Only operator 255 needs the window; the others run without OpenGL.
  if (op == 255 && !OpenWindow()) {
    state.SkipWithError("no OpenGL window");
    return;
  }
  InitCosTable();
  std::vector<uint8_t> a = RandomImage(1), b = RandomImage(2), g = RandomImage(3);
  TexGenerator generator{nullptr, g.data()};
  TexGeneratorList generators{};
  generators.count = 1;
  generators.entries[0] = &generator;
  IdPool* pool = IdPoolCreate(sizeof(TexNode));
  // Nodes 1 and 2 are inputs that already hold images and are marked computed, so the node under
  // test reads them and never computes them.
  TexNode* first = AddNode(pool, 0, 0, 0, {});
  TexNode* second = AddNode(pool, 0, 0, 0, {});
  first->image = static_cast<uint8_t*>(malloc(kImageBytes));
  second->image = static_cast<uint8_t*>(malloc(kImageBytes));
  memcpy(first->image, a.data(), kImageBytes);
  memcpy(second->image, b.data(), kImageBytes);
  first->state = second->state = kTexNodeComputed;
  // Node 3 reads nodes 1 and 2 with the default values {0.1, 0.07, 3, 2}; the lines below replace
  // some of them per operator.
  TexNode* node = AddNode(pool, op, 1, 2, {0.1f, 0.07f, 3, 2});
  if (op == 206) node->params[0] = 2;
  if (op >= 101 && op <= 104) node->params[0] = 0.7f, node->params[1] = 1.2f;
  // For 102 this comes after the line above, so params[0] ends as 0.013 while params[1] stays 1.2.
  if (op == 102 || op == 208) node->params[0] = 0.013f;
  if (op == 255) {
    glGenTextures(1, &node->glTexture);
    glBindTexture(GL_TEXTURE_2D, node->glTexture);
    // An empty 256 × 256 RGB texture, bound, for the output operator.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 256, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  }
  for (auto _ : state) {
    TexGraphComputeNode(pool, &generators, kSize, node, &kFormats);
    benchmark::DoNotOptimize(node->image);
  }
  // Waits for the OpenGL work queued by the loop before the node's texture is deleted in FreePool.
  if (op == 255) glFinish();
  SetRates(state, kImageBytes);
  FreePool(pool);
}
BENCHMARK(BM_Operator)->DenseRange(101, 104)->DenseRange(201, 210)->Arg(255);

void BM_MipChain(benchmark::State& state) {
  if (!OpenWindow()) {
    state.SkipWithError("no OpenGL window");
    return;
  }
  std::vector<uint8_t> image = RandomImage(4);
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 256, 0, GL_RGB, GL_UNSIGNED_BYTE, image.data());
  // Each iteration uploads the whole chain from the 256 × 256 image to the bound texture.
  for (auto _ : state) TexUploadMipChain(256, 256, image.data(), 3, GL_RGB);
  glFinish();
  glDeleteTextures(1, &texture);
  SetRates(state, kImageBytes);
}
BENCHMARK(BM_MipChain);

// Ten rows of five nodes: five generator roots, then each row filters or combines the row above
// (node i of a row reads node i and node i + 1 of the previous one), so every node has inputs
// and children as the loader gives them.
void BM_Graph50(benchmark::State& state) {
  InitCosTable();
  std::vector<std::vector<uint8_t>> images;
  std::vector<TexGenerator> generatorRecords(5);
  TexGeneratorList generators{};
  for (int i = 0; i < 5; ++i) {
    images.push_back(RandomImage(10 + i));
    // The pixel pointers survive the outer vector's growth, because its elements are moved and a
    // moved vector keeps its buffer.
    generatorRecords[i].pixels = images.back().data();
  }
  for (int i = 0; i < 5; ++i) generators.entries[i] = &generatorRecords[i];
  generators.count = 5;
  const uint8_t ops[9] = {201, 205, 207, 203, 206, 209, 204, 210, 202};
  IdPool* pool = IdPoolCreate(sizeof(TexNode));
  for (uint32_t i = 0; i < 5; ++i) {
    // The five roots take ids 1 to 5, each reading the generator of its index.
    TexNode* root = AddNode(pool, 101, 0, 0, {0, 1});
    root->generatorIndex = i;
  }
  for (uint32_t row = 1; row < 10; ++row)
    for (uint32_t i = 0; i < 5; ++i) {
      // The id of the previous row's first node: 1 for row 1, 6 for row 2.
      uint32_t above = (row - 1) * 5 + 1;
      // The second input wraps round the row: i = 4 reads above + 4 and above + 0.
      uint32_t input1 = above + i, input2 = above + (i + 1) % 5;
      uint8_t op = ops[(row + i) % 9];
      // Of the operators in the list, 207, 209 and 210 take two inputs.
      bool twoInputs = op >= 207;
      AddNode(pool, op, input1, twoInputs ? input2 : 0, {0.6f, 0.5f, 2, 3});
      // The id AddNode has just given, taken to follow the order of creation: row 1, i = 0 gives
      // 6.
      uint32_t id = row * 5 + 1 + i;
      TexNode* parent = static_cast<TexNode*>(IdPoolGet(input1, pool));
      // Each edge is recorded twice, as the child's input and in the parent's children.
      parent->children[parent->childCount++] = id;
      if (twoInputs) {
        parent = static_cast<TexNode*>(IdPoolGet(input2, pool));
        parent->children[parent->childCount++] = id;
      }
    }
  for (auto _ : state) {
    // All nodes are reset to pending, so every iteration recomputes the whole graph.
    for (uint32_t p = 1; p <= pool->count; ++p)
      static_cast<TexNode*>(IdPoolGetAt(p, pool))->state = kTexNodePending;
    TexGraphEvaluate(pool, &generators, kSize, &kFormats);
  }
  SetRates(state, 50 * kImageBytes);
  FreePool(pool);
}
BENCHMARK(BM_Graph50);

}  // namespace

BENCHMARK_MAIN();
