#include "texgen/texgraph.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/console.h"
#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/numeric.h"
#include "texgen/generators.h"
#include "texgen/mipmap.h"

const OperatorInfo kCombineOperatorInfo[4] = {
    {"Add", 1, 2, {"1. scale", "2. scale"}},
    {"Multiply", 1, 1, {"Scale"}},
    {"Maximum", 1, 2, {"1. scale", "2. scale"}},
    {"Minimum", 1, 2, {"1. scale", "2. scale"}},
};

const OperatorInfo kFilterOperatorInfo[10] = {
    {"Invert", 1, 0, {}},
    {"Multiply", 1, 1, {"Scale"}},
    {"Offset", 1, 2, {"X offset", "Y offset"}},
    {"Ripple", 1, 4, {"X amplitude", "Y amplitude", "X wavelength", "Y wavelength"}},
    {"Blur", 1, 0, {}},
    {"Emboss", 1, 1, {"Direction (1-4)"}},
    {"Add 2", 2, 2, {"1. scale", "2. scale"}},
    {"Mul 2", 2, 1, {"Scale"}},
    {"Max 2", 2, 2, {"1. scale", "2. scale"}},
    {"Min 2", 2, 2, {"1. scale", "2. scale"}},
};

namespace {

constexpr uint8_t kOutputOp = 255;

// --- Operators: in1 (and in2 or the generator image) to out, size x size RGB. ---

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// A result limited from above only keeps its low 8 bits.
uint8_t AtMost255(int32_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

// Every byte value times a scale, formed in double: exact, so a table lookup gives the very
// product the formula would form.
void ScaleTable(float scale, double table[256]) {
  for (int v = 0; v < 256; ++v) table[v] = v * static_cast<double>(scale);
}

void TruncTable(float scale, int32_t table[256]) {
  for (int v = 0; v < 256; ++v) table[v] = TruncSaturate32(v * static_cast<double>(scale));
}

void OperateAdd(const uint8_t* a, const uint8_t* b, float pa, float pb, uint8_t* out,
                size_t count) {
  double ta[256], tb[256];
  ScaleTable(pa, ta);
  ScaleTable(pb, tb);
  for (size_t i = 0; i < count; ++i) out[i] = Clamp255(TruncSaturate32(ta[a[i]] + tb[b[i]]));
}

void OperateMultiply(const uint8_t* a, const uint8_t* b, float pa, bool clampBelow, uint8_t* out,
                     size_t count) {
  double ta[256];
  ScaleTable(pa, ta);
  for (size_t i = 0; i < count; ++i) {
    int32_t v = TruncSaturate32(ta[a[i]] * b[i]);
    out[i] = clampBelow ? Clamp255(v) : AtMost255(v);
  }
}

void OperateMaximum(const uint8_t* a, const uint8_t* b, float pa, float pb, uint8_t* out,
                    size_t count) {
  int32_t ta[256], tb[256];
  TruncTable(pa, ta);
  TruncTable(pb, tb);
  for (size_t i = 0; i < count; ++i) {
    int32_t x = ta[a[i]], y = tb[b[i]];
    out[i] = AtMost255(x > y ? x : y);
  }
}

void OperateMinimum(const uint8_t* a, const uint8_t* b, float pa, float pb, uint8_t* out,
                    size_t count) {
  int32_t ta[256], tb[256];
  TruncTable(pa, ta);
  TruncTable(pb, tb);
  for (size_t i = 0; i < count; ++i) {
    int32_t x = ta[a[i]], y = tb[b[i]];
    out[i] = AtMost255(x < y ? x : y);
  }
}

void OperateInvert(const uint8_t* a, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(255 - a[i]);
}

void OperateScale(const uint8_t* a, float pa, uint8_t* out, size_t count) {
  int32_t ta[256];
  TruncTable(pa, ta);
  for (size_t i = 0; i < count; ++i) out[i] = AtMost255(ta[a[i]]);
}

// "X offset" moves the rows, "Y offset" the columns.
void OperateOffset(const uint8_t* in, const float* p, uint8_t* out, uint32_t size) {
  size_t rowBytes = static_cast<size_t>(size) * 3;
  int64_t rows = FloorMod(TruncSaturate32(p[0]), size);
  size_t columns = static_cast<size_t>(FloorMod(TruncSaturate32(p[1]), size));
  for (uint32_t y = 0; y < size; ++y) {
    const uint8_t* source = in + static_cast<size_t>((y + rows) % size) * rowBytes;
    uint8_t* target = out + y * rowBytes;
    memcpy(target, source + columns * 3, rowBytes - columns * 3);
    memcpy(target + rowBytes - columns * 3, source, columns * 3);
  }
}

// Cosine of the step count trunc(t / S * 4096 * periods); the count is taken in 64 bits so large
// period counts still wrap like the truncating remainder.
float RippleCos(uint32_t t, double s, int64_t periods) {
  int64_t k = TruncSaturate64(t / s * 4096 * static_cast<double>(periods));
  return CosTableLookup(static_cast<int32_t>(k % 4096));
}

// A sample coordinate rounded to f32, wrapped into [0, S) and rounded again. Within one turn of
// the image a single exact subtraction or addition gives what fmod gives.
float WrapCoordinate(double value, double s) {
  // RoundF32: the caller rounds sx and sy side by side and widens them again for the weights.
  double rounded = RoundF32(value);
  double wrapped;
  if (rounded >= 0 && rounded < s) return RoundF32(rounded);
  if (rounded >= s && rounded < 2 * s) {
    wrapped = rounded - s;
  } else if (rounded < 0 && rounded > -s) {
    wrapped = rounded + s;
  } else if (!std::isfinite(rounded)) {
    // A displacement beyond any float (an infinite or NaN amplitude) samples from the origin.
    return 0;
  } else {
    wrapped = fmod(rounded, s);
    if (wrapped < 0) wrapped += s;
  }
  return RoundF32(wrapped);
}

void OperateRipple(const uint8_t* in, const float* p, uint8_t* out, uint32_t size) {
  int64_t nx = TruncSaturate32(p[2]), ny = TruncSaturate32(p[3]);
  nx = nx < 0 ? -nx : nx;
  ny = ny < 0 ? -ny : ny;
  float s = static_cast<float>(size);
  // The column displacement depends on x only; it is added to y in double before rounding.
  std::vector<double> columnShift(size);
  for (uint32_t x = 0; x < size; ++x)
    columnShift[x] = static_cast<double>(s) * RippleCos(x, s, nx) * static_cast<double>(p[1]);
  size_t rowBytes = static_cast<size_t>(size) * 3;
  for (uint32_t y = 0; y < size; ++y) {
    float rowShift =
        RoundF32(static_cast<double>(s) * RippleCos(y, s, ny) * static_cast<double>(p[0]));
    uint8_t* target = out + y * rowBytes;
    for (uint32_t x = 0; x < size; ++x, target += 3) {
      float sx = WrapCoordinate(x + static_cast<double>(rowShift), s);
      float sy = WrapCoordinate(y + columnShift[x], s);
      // Both coordinates are at least 0 here, where truncation is the floor.
      float floorX = static_cast<float>(static_cast<int32_t>(sx)),
            floorY = static_cast<float>(static_cast<int32_t>(sy));
      // A coordinate that rounded up to S reads column or row 0.
      uint32_t c0 = static_cast<uint32_t>(floorX), r0 = static_cast<uint32_t>(floorY);
      if (c0 >= size) c0 = 0;
      if (r0 >= size) r0 = 0;
      uint32_t c1 = c0 + 1 == size ? 0 : c0 + 1, r1 = r0 + 1 == size ? 0 : r0 + 1;
      double fc = sx - floorX, fr = sy - floorY;
      double wA = sqrt(fc * fc + fr * fr);
      double wB = sqrt((1 - fc) * (1 - fc) + fr * fr);
      double wC = sqrt(fc * fc + (1 - fr) * (1 - fr));
      double wD = sqrt((1 - fc) * (1 - fc) + (1 - fr) * (1 - fr));
      double w = wA + wB + wC + wD;
      wA /= w;
      wB /= w;
      wC /= w;
      wD /= w;
      const uint8_t* a = in + r0 * rowBytes + c0 * 3;
      const uint8_t* b = in + r0 * rowBytes + c1 * 3;
      const uint8_t* c = in + r1 * rowBytes + c0 * 3;
      const uint8_t* d = in + r1 * rowBytes + c1 * 3;
      for (int ch = 0; ch < 3; ++ch)
        target[ch] = static_cast<uint8_t>(
            TruncSaturate32(a[ch] * wA + b[ch] * wB + c[ch] * wC + d[ch] * wD));
    }
  }
}

// The three-by-three neighbourhoods of one row with wrap-around: the first and last columns
// take their neighbours from the other edge, the columns between read their neighbours at fixed
// byte distances, a plain loop over the row's bytes.
template <typename Texel>
void ForEachRowByte(uint32_t size, Texel texel) {
  size_t rowBytes = static_cast<size_t>(size) * 3;
  size_t last = rowBytes - 3;
  for (int c = 0; c < 3; ++c) {
    texel(static_cast<size_t>(c), last + c, size > 1 ? 3 + c : static_cast<size_t>(c));
    if (size > 1) texel(last + c, last - 3 + c, static_cast<size_t>(c));
  }
  for (size_t i = 3; i < last; ++i) texel(i, i - 3, i + 3);
}

// The factor is 0.111111111, not 1/9: a uniform area of v > 0 comes out as v - 1.
void OperateBlur(const uint8_t* in, uint8_t* out, uint32_t size) {
  uint8_t mean[9 * 255 + 1];
  for (int sum = 0; sum <= 9 * 255; ++sum)
    mean[sum] = static_cast<uint8_t>(TruncSaturate32(0.111111111 * sum));
  size_t rowBytes = static_cast<size_t>(size) * 3;
  std::vector<uint16_t> columnSums(rowBytes);
  uint16_t* sums = columnSums.data();
  for (uint32_t y = 0; y < size; ++y) {
    const uint8_t* up = in + ((y + size - 1) % size) * rowBytes;
    const uint8_t* mid = in + y * rowBytes;
    const uint8_t* down = in + ((y + 1) % size) * rowBytes;
    for (size_t i = 0; i < rowBytes; ++i) sums[i] = static_cast<uint16_t>(up[i] + mid[i] + down[i]);
    uint8_t* target = out + y * rowBytes;
    ForEachRowByte(size, [&](size_t i, size_t left, size_t right) {
      target[i] = mean[sums[left] + sums[i] + sums[right]];
    });
  }
}

// Rows y - 1, y, y + 1; within a row columns x - 1, x, x + 1.
const int kEmbossKernels[4][3][3] = {
    {{-2, -1, 0}, {-1, 1, 1}, {0, 1, 2}},
    {{0, -1, -2}, {1, 1, -1}, {2, 1, 0}},
    {{2, 1, 0}, {1, 1, -1}, {0, -1, -2}},
    {{0, 1, 2}, {-1, 1, 1}, {-2, -1, 0}},
};

void OperateEmboss(const uint8_t* in, float direction, uint8_t* out, uint32_t size) {
  int32_t d = TruncSaturate32(direction);
  d = d < 1 ? 1 : d > 4 ? 4 : d;
  const int(*k)[3] = kEmbossKernels[d - 1];
  const int k00 = k[0][0], k01 = k[0][1], k02 = k[0][2], k10 = k[1][0], k11 = k[1][1],
            k12 = k[1][2];
  const int k20 = k[2][0], k21 = k[2][1], k22 = k[2][2];
  size_t rowBytes = static_cast<size_t>(size) * 3;
  for (uint32_t y = 0; y < size; ++y) {
    const uint8_t* up = in + ((y + size - 1) % size) * rowBytes;
    const uint8_t* mid = in + y * rowBytes;
    const uint8_t* down = in + ((y + 1) % size) * rowBytes;
    uint8_t* target = out + y * rowBytes;
    ForEachRowByte(size, [&](size_t i, size_t left, size_t right) {
      int32_t sum = k00 * up[left] + k01 * up[i] + k02 * up[right] + k10 * mid[left] +
                    k11 * mid[i] + k12 * mid[right] + k20 * down[left] + k21 * down[i] +
                    k22 * down[right];
      target[i] = Clamp255(sum);
    });
  }
}

// --- Evaluation order ---

// One evaluation's bookkeeping, by node id: nodes set aside on a cycle, nodes on the current
// recursion path (so no recursion follows a cycle), nodes whose descendants are all marked.
struct GraphWalk {
  IdPool* pool;
  const TexGeneratorList* generators;
  uint32_t size;
  const TextureFormatTable* formats;
  uint8_t* zeroImage;
  uint8_t* scratch;
  uint8_t setAside[kIdPoolCapacity + 1];
  uint8_t onPath[kIdPoolCapacity + 1];
  uint8_t marked[kIdPoolCapacity + 1];
};

GraphWalk* GraphWalkCreate(IdPool* pool, const TexGeneratorList* generators, uint32_t size,
                           const TextureFormatTable* formats) {
  GraphWalk* walk = static_cast<GraphWalk*>(calloc(1, sizeof(GraphWalk)));
  if (!walk) {
    ConsolePrintf("Out of memory evaluating the texture graph.\n");
    return nullptr;
  }
  walk->pool = pool;
  walk->generators = generators;
  walk->size = size;
  walk->formats = formats;
  return walk;
}

void GraphWalkDestroy(GraphWalk* walk) {
  if (!walk) return;
  free(walk->zeroImage);
  free(walk->scratch);
  free(walk);
}

size_t ImageBytes(uint32_t size) { return static_cast<size_t>(size) * size * 3; }

TexNode* NodeById(uint32_t id, const IdPool* pool) {
  return id == 0 ? nullptr : IdPoolGetAs<TexNode>(id, pool);
}

uint32_t IdOfNode(const TexNode* node, const IdPool* pool) {
  for (uint32_t p = 1; p <= pool->count; ++p)
    if (IdPoolGetAt(p, pool) == node) return IdPoolIdAt(p, pool);
  return 0;
}

// The zero image that stands in for a missing input; null when memory is short.
const uint8_t* ZeroImage(GraphWalk* walk) {
  if (!walk->zeroImage) walk->zeroImage = static_cast<uint8_t*>(calloc(ImageBytes(walk->size), 1));
  return walk->zeroImage;
}

const uint8_t* InputImage(GraphWalk* walk, uint32_t inputId) {
  TexNode* input = NodeById(inputId, walk->pool);
  if (!input || walk->setAside[inputId] || !input->image) return ZeroImage(walk);
  return input->image;
}

const uint8_t* GeneratorImage(GraphWalk* walk, const TexNode* node) {
  const TexGeneratorList* list = walk->generators;
  if (!list || node->generatorIndex >= list->count || !list->entries[node->generatorIndex])
    return ZeroImage(walk);
  return list->entries[node->generatorIndex]->pixels;
}

// An input that is the node's own image is read from a copy, so no filter reads what it has
// already written.
const uint8_t* Unaliased(GraphWalk* walk, const uint8_t* input, const uint8_t* image) {
  if (input != image) return input;
  if (!walk->scratch) walk->scratch = static_cast<uint8_t*>(malloc(ImageBytes(walk->size)));
  if (!walk->scratch) return nullptr;
  memcpy(walk->scratch, input, ImageBytes(walk->size));
  return walk->scratch;
}

GLenum InternalFormat(const GraphWalk* walk, const TexNode* node) {
  int index =
      node->formatIndex >= 0 && node->formatIndex < kTextureFormatCount ? node->formatIndex : 0;
  return walk->formats->formats[index];
}

void UploadOutput(GraphWalk* walk, TexNode* node, const uint8_t* in1) {
  uint32_t size = walk->size;
  memcpy(node->image, in1, ImageBytes(size));
  GLenum format = InternalFormat(walk, node);
  glBindTexture(GL_TEXTURE_2D, node->glTexture);
  // The upload follows the evaluation size (256 in the player) so it never reads past the image.
  if (size * 3 % 4 != 0) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), static_cast<GLsizei>(size),
               static_cast<GLsizei>(size), 0, GL_RGB, GL_UNSIGNED_BYTE, node->image);
  TexUploadMipChain(size, size, node->image, 3, format);
}

// Returns false when memory ran short; the node is then left uncomputed.
bool ApplyOperator(GraphWalk* walk, TexNode* node) {
  const uint8_t* in1 = InputImage(walk, node->input1);
  const uint8_t* in2 = InputImage(walk, node->input2);
  if (!in1 || !in2) return false;
  in1 = Unaliased(walk, in1, node->image);
  if (!in1) return false;
  uint8_t* out = node->image;
  const float* p = node->params;
  size_t count = ImageBytes(walk->size);
  uint32_t size = walk->size;
  if (node->op >= 101 && node->op <= 104) {
    const uint8_t* gen = GeneratorImage(walk, node);
    if (!gen) return false;
    switch (node->op) {
      case 101:
        OperateAdd(in1, gen, p[0], p[1], out, count);
        break;
      case 102:
        OperateMultiply(in1, gen, p[0], false, out, count);
        break;
      case 103:
        OperateMaximum(in1, gen, p[0], p[1], out, count);
        break;
      default:
        OperateMinimum(in1, gen, p[0], p[1], out, count);
        break;
    }
    return true;
  }
  switch (node->op) {
    case 201:
      OperateInvert(in1, out, count);
      break;
    case 202:
      OperateScale(in1, p[0], out, count);
      break;
    case 203:
      OperateOffset(in1, p, out, size);
      break;
    case 204:
      // The player builds the cosine table at start-up; a caller that did not gets it here.
      if (!InitCosTable()) return false;
      OperateRipple(in1, p, out, size);
      break;
    case 205:
      OperateBlur(in1, out, size);
      break;
    case 206:
      OperateEmboss(in1, p[0], out, size);
      break;
    case 207:
      OperateAdd(in1, in2, p[0], p[1], out, count);
      break;
    case 208:
      OperateMultiply(in1, in2, p[0], true, out, count);
      break;
    case 209:
      OperateMaximum(in1, in2, p[0], p[1], out, count);
      break;
    case 210:
      OperateMinimum(in1, in2, p[0], p[1], out, count);
      break;
    case kOutputOp:
      UploadOutput(walk, node, in1);
      break;
    default:
      break;
  }
  return true;
}

// An input that names nothing or is set aside on a cycle reads as black, so it never holds a
// node back.
bool InputReady(const GraphWalk* walk, uint32_t inputId) {
  const TexNode* input = NodeById(inputId, walk->pool);
  return !input || walk->setAside[inputId] || input->state == kTexNodeComputed;
}

void ComputeFrom(GraphWalk* walk, TexNode* node, uint32_t id) {
  walk->onPath[id] = 1;
  if (!node->image) node->image = static_cast<uint8_t*>(calloc(ImageBytes(walk->size), 1));
  if (!node->image || !ApplyOperator(walk, node)) {
    ConsolePrintf("Out of memory computing texture node \"%.32s\" (id %u); it is left black.\n",
                  node->name, id);
    node->state = kTexNodeWaiting;
    walk->onPath[id] = 0;
    return;
  }
  node->state = kTexNodeComputed;
  for (uint32_t i = 0; i < node->childCount; ++i) {
    uint32_t childId = node->children[i];
    TexNode* child = NodeById(childId, walk->pool);
    if (!child || walk->setAside[childId] || walk->onPath[childId]) continue;
    if (InputReady(walk, child->input1) && InputReady(walk, child->input2)) {
      child->state = kTexNodePending;
      ComputeFrom(walk, child, childId);
    }
  }
  walk->onPath[id] = 0;
}

// Marking sets the same state whichever path reaches a node, so a node whose descendants are
// all marked is not walked again: a graph of many diamonds stays linear.
void MarkFrom(GraphWalk* walk, TexNode* node, uint32_t id) {
  walk->onPath[id] = 1;
  for (uint32_t i = 0; i < node->childCount; ++i) {
    uint32_t childId = node->children[i];
    TexNode* child = NodeById(childId, walk->pool);
    if (!child || walk->setAside[childId]) continue;
    child->state = kTexNodeWaiting;
    if (walk->marked[childId] || walk->onPath[childId]) continue;
    MarkFrom(walk, child, childId);
  }
  walk->onPath[id] = 0;
  walk->marked[id] = 1;
}

// Tarjan's strongly connected components over the children lists; every node of a component
// with more than one node, or listing itself, lies on a cycle.
struct CycleSearch {
  GraphWalk* walk;
  uint32_t counter;
  uint32_t index[kIdPoolCapacity + 1];
  uint32_t lowLink[kIdPoolCapacity + 1];
  uint8_t onStack[kIdPoolCapacity + 1];
  uint32_t stack[kIdPoolCapacity];
  uint32_t depth;
};

void ReportCycle(CycleSearch* search, uint32_t first) {
  std::string line = "Texture nodes feeding each other in a cycle are left uncomputed:";
  const IdPool* pool = search->walk->pool;
  for (uint32_t i = first; i < search->depth; ++i) {
    uint32_t id = search->stack[i];
    char entry[64];
    snprintf(entry, sizeof entry, "%s \"%.32s\" (id %u)", i == first ? "" : ",",
             NodeById(id, pool)->name, id);
    line += entry;
  }
  ConsolePrintf("%s\n", line.c_str());
}

void FindCycles(CycleSearch* search, uint32_t id) {
  GraphWalk* walk = search->walk;
  search->index[id] = search->lowLink[id] = ++search->counter;
  search->stack[search->depth++] = id;
  search->onStack[id] = 1;
  const TexNode* node = NodeById(id, walk->pool);
  bool listsItself = false;
  for (uint32_t i = 0; i < node->childCount; ++i) {
    uint32_t childId = node->children[i];
    if (!NodeById(childId, walk->pool)) continue;
    if (childId == id) listsItself = true;
    if (search->index[childId] == 0) {
      FindCycles(search, childId);
      if (search->lowLink[childId] < search->lowLink[id])
        search->lowLink[id] = search->lowLink[childId];
    } else if (search->onStack[childId] && search->index[childId] < search->lowLink[id]) {
      search->lowLink[id] = search->index[childId];
    }
  }
  if (search->lowLink[id] != search->index[id]) return;
  uint32_t first = search->depth;
  while (search->stack[first - 1] != id) --first;
  --first;
  if (search->depth - first > 1 || listsItself) {
    ReportCycle(search, first);
    for (uint32_t i = first; i < search->depth; ++i) walk->setAside[search->stack[i]] = 1;
  }
  for (uint32_t i = first; i < search->depth; ++i) search->onStack[search->stack[i]] = 0;
  search->depth = first;
}

void SetAsideCycles(GraphWalk* walk, uint32_t count) {
  CycleSearch* search = static_cast<CycleSearch*>(calloc(1, sizeof(CycleSearch)));
  if (!search) {
    ConsolePrintf("Out of memory evaluating the texture graph.\n");
    return;
  }
  search->walk = walk;
  for (uint32_t p = 1; p <= count; ++p) {
    uint32_t id = IdPoolIdAt(p, walk->pool);
    if (search->index[id] == 0) FindCycles(search, id);
  }
  free(search);
}

// One line for every reference that names nothing; the evaluation then treats each as absent.
void ReportBrokenReferences(const GraphWalk* walk, uint32_t count) {
  const IdPool* pool = walk->pool;
  for (uint32_t p = 1; p <= count; ++p) {
    uint32_t id = IdPoolIdAt(p, pool);
    const TexNode* node = NodeById(id, pool);
    const uint32_t inputs[2] = {node->input1, node->input2};
    for (uint32_t input : inputs)
      if (input != 0 && !NodeById(input, pool))
        ConsolePrintf(
            "Texture node \"%.32s\" (id %u): input %u names no node; a black image stands in.\n",
            node->name, id, input);
    for (uint32_t i = 0; i < node->childCount; ++i)
      if (!NodeById(node->children[i], pool))
        ConsolePrintf("Texture node \"%.32s\" (id %u): output %u names no node; it is skipped.\n",
                      node->name, id, node->children[i]);
    if (node->op >= 101 && node->op <= 104) {
      uint32_t available = walk->generators ? walk->generators->count : 0;
      if (node->generatorIndex >= available)
        ConsolePrintf(
            "Texture node \"%.32s\" (id %u): generator %u does not exist; a black image stands "
            "in.\n",
            node->name, id, node->generatorIndex);
    }
    if (node->op == kOutputOp &&
        (node->formatIndex < 0 || node->formatIndex >= kTextureFormatCount))
      ConsolePrintf(
          "Texture node \"%.32s\" (id %u): texture format %d is not 0 to 8; format 0 is used.\n",
          node->name, id, node->formatIndex);
  }
}

}  // namespace

void TexGraphEvaluate(IdPool* texNodes, const TexGeneratorList* generators, uint32_t size,
                      const TextureFormatTable* formatTable) {
  uint32_t count = texNodes->count;
  if (count == 0 || size == 0) return;
  GraphWalk* walk = GraphWalkCreate(texNodes, generators, size, formatTable);
  if (!walk) return;
  ReportBrokenReferences(walk, count);
  SetAsideCycles(walk, count);
  for (uint32_t p = 1; p <= count; ++p) {
    uint32_t id = IdPoolIdAt(p, texNodes);
    if (walk->setAside[id]) NodeById(id, texNodes)->state = kTexNodeWaiting;
  }
  for (uint32_t p = 1; p <= count; ++p) {
    TexNode* node = static_cast<TexNode*>(IdPoolGetAt(p, texNodes));
    if (node->state == kTexNodePending) MarkFrom(walk, node, IdPoolIdAt(p, texNodes));
  }
  bool any;
  do {
    any = false;
    for (uint32_t p = 1; p <= count; ++p) {
      TexNode* node = static_cast<TexNode*>(IdPoolGetAt(p, texNodes));
      if (node->state != kTexNodePending) continue;
      any = true;
      ComputeFrom(walk, node, IdPoolIdAt(p, texNodes));
    }
  } while (any);
  GraphWalkDestroy(walk);
}

void TexGraphMarkWaiting(IdPool* texNodes, TexNode* node) {
  GraphWalk* walk = GraphWalkCreate(texNodes, nullptr, 0, nullptr);
  if (!walk) return;
  MarkFrom(walk, node, IdOfNode(node, texNodes));
  GraphWalkDestroy(walk);
}

void TexGraphComputeNode(IdPool* texNodes, const TexGeneratorList* generators, uint32_t size,
                         TexNode* node, const TextureFormatTable* formatTable) {
  if (size == 0) return;
  GraphWalk* walk = GraphWalkCreate(texNodes, generators, size, formatTable);
  if (!walk) return;
  ComputeFrom(walk, node, IdOfNode(node, texNodes));
  GraphWalkDestroy(walk);
}
