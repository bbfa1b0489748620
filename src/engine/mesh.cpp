#include "engine/mesh.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/console.h"
#include "engine/curve.h"
#include "engine/id_pool.h"
#include "engine/numeric.h"

namespace {

// The random factor of the drops: rand() times the reciprocal of RAND_MAX as a 32-bit float
// (2^-31 for glibc's RAND_MAX), times the 900 cells, the product formed in double precision.
#ifdef _WIN32
constexpr float kDropCellScale = 0.027466659f;  // 900 / 32767 as a float
int32_t RandomDropCell() { return TruncSaturate32(rand() * double{kDropCellScale}); }
#else
int32_t RandomDropCell() {
  return TruncSaturate32(rand() * double{kRandMaxReciprocal} * double{900.0f});
}
#endif

// Releases every array and buffer field of a generated mesh and leaves it empty, so that drawing it
// draws nothing and no pointer dangles.
void MeshReleaseArrays(Mesh* mesh) {
  free(mesh->positions);
  for (float* set : mesh->texCoords) free(set);
  free(mesh->normals);
  free(mesh->indices);
  memset(mesh, 0, sizeof *mesh);
}

void RainGridStateFree(RainGridState* state) {
  if (!state) return;
  free(state->older);
  free(state->previous);
  free(state->current);
  free(state);
}

bool GridCreate(Mesh* mesh) {
  mesh->vertexCount = kGenmeshGridVertices;
  mesh->indexCount = kGenmeshGridIndices;
  mesh->texCoordSetCount = 2;
  mesh->positions = static_cast<float*>(calloc(kGenmeshGridVertices * 3, sizeof(float)));
  mesh->normals = static_cast<float*>(calloc(kGenmeshGridVertices * 3, sizeof(float)));
  mesh->texCoords[0] = static_cast<float*>(malloc(kGenmeshGridVertices * 2 * sizeof(float)));
  mesh->texCoords[1] = static_cast<float*>(malloc(kGenmeshGridVertices * 2 * sizeof(float)));
  mesh->indices = static_cast<uint32_t*>(malloc(kGenmeshGridIndices * sizeof(uint32_t)));
  if (!mesh->positions || !mesh->normals || !mesh->texCoords[0] || !mesh->texCoords[1] ||
      !mesh->indices) {
    return false;
  }
  for (uint32_t r = 0; r < kGenmeshGridSize; ++r) {
    for (uint32_t c = 0; c < kGenmeshGridSize; ++c) {
      uint32_t v = r * kGenmeshGridSize + c;
      mesh->positions[3 * v] = static_cast<float>(r);
      mesh->positions[3 * v + 2] = static_cast<float>(c);
      for (int set = 0; set < 2; ++set) {
        mesh->texCoords[set][2 * v] = static_cast<float>(r) / 30.0f;
        mesh->texCoords[set][2 * v + 1] = static_cast<float>(c) / 30.0f;
      }
    }
  }
  // Each cell with upper corner A is split into (A, A + 1, A + 31) and (A, A + 31, A + 30); all
  // first halves come first, then all second halves, each written as (v - 30, v + 1, v) from the
  // cell's lower corner v = A + 30.
  uint32_t* out = mesh->indices;
  for (uint32_t r = 0; r + 1 < kGenmeshGridSize; ++r) {
    for (uint32_t c = 0; c + 1 < kGenmeshGridSize; ++c) {
      uint32_t v = r * kGenmeshGridSize + c;
      *out++ = v;
      *out++ = v + 1;
      *out++ = v + 31;
    }
  }
  for (uint32_t r = 1; r < kGenmeshGridSize; ++r) {
    for (uint32_t c = 0; c + 1 < kGenmeshGridSize; ++c) {
      uint32_t v = r * kGenmeshGridSize + c;
      *out++ = v - 30;
      *out++ = v + 1;
      *out++ = v;
    }
  }
  return true;
}

// The disc has no texture coordinates of its own; a textured pass still reads set 0, so it gets
// one set of zeros (texCoordSetCount stays 0).
bool SpiralCreate(Mesh* mesh) {
  mesh->vertexCount = kSpiralDiscVertices;
  mesh->indexCount = kSpiralDiscIndices;
  mesh->texCoordSetCount = 0;
  mesh->positions = static_cast<float*>(calloc(kSpiralDiscVertices * 3, sizeof(float)));
  mesh->normals = static_cast<float*>(calloc(kSpiralDiscVertices * 3, sizeof(float)));
  mesh->texCoords[0] = static_cast<float*>(calloc(kSpiralDiscVertices * 2, sizeof(float)));
  mesh->indices = static_cast<uint32_t*>(malloc(kSpiralDiscIndices * sizeof(uint32_t)));
  if (!mesh->positions || !mesh->normals || !mesh->texCoords[0] || !mesh->indices) return false;
  uint32_t* out = mesh->indices;
  for (uint32_t k = 1; k < kSpiralDiscVertices - 1; ++k) {
    *out++ = 0;
    *out++ = k;
    *out++ = k + 1;
  }
  *out++ = 0;
  *out++ = kSpiralDiscVertices - 1;
  *out++ = 1;
  return true;
}

RainGridState* RainGridStateCreate() {
  RainGridState* state = static_cast<RainGridState*>(calloc(1, sizeof(RainGridState)));
  if (!state) return nullptr;
  state->older = static_cast<int32_t*>(calloc(kGenmeshGridVertices, sizeof(int32_t)));
  state->previous = static_cast<int32_t*>(calloc(kGenmeshGridVertices, sizeof(int32_t)));
  state->current = static_cast<int32_t*>(calloc(kGenmeshGridVertices, sizeof(int32_t)));
  if (!state->older || !state->previous || !state->current) {
    RainGridStateFree(state);
    return nullptr;
  }
  return state;
}

// One step of the integer ripple simulation: the wave equation on the three height fields, damped
// by 1/32 per step, capped at 4, with a zero border at both column ends and four random drops.
void RainGridStep(RainGridState* s) {
  memcpy(s->older, s->previous, kGenmeshGridVertices * sizeof(int32_t));
  int32_t* swap = s->previous;
  s->previous = s->current;
  s->current = swap;
  const int32_t* previous = s->previous;
  int32_t* current = s->current;
  for (uint32_t c = kGenmeshGridSize; c < kGenmeshGridVertices - kGenmeshGridSize; ++c) {
    // 32-bit arithmetic that wraps as the grid's integers always have; done unsigned so that a
    // wrap is defined.
    uint32_t sum = static_cast<uint32_t>(previous[c - 30]) +
                   static_cast<uint32_t>(previous[c - 1]) + static_cast<uint32_t>(previous[c + 1]) +
                   static_cast<uint32_t>(previous[c + 30]);
    int32_t height = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(sum) >> 1) -
                                          static_cast<uint32_t>(current[c]));
    height -= height >> 5;
    if (height > 4.8) height = 4;
    current[c] = height;
  }
  for (uint32_t r = 0; r < kGenmeshGridSize; ++r) {
    current[r * kGenmeshGridSize] = 0;
    current[r * kGenmeshGridSize + kGenmeshGridSize - 1] = 0;
  }
  static const int32_t kDrops[4] = {-6, -5, -6, -5};
  for (int32_t drop : kDrops) s->previous[RandomDropCell()] = drop;
}

void RainGridAnimate(float p, RainGridState* s, Mesh* mesh) {
  const double param = p;
  if (param >= s->step + 2.0 || param <= s->step - 2.0) s->step = TruncSaturate32(param);
  if (param >= s->step + 1.0) {
    s->step = TruncSaturate32(param);
    RainGridStep(s);
  }
  // The surface blends the three fields by how far the parameter is past the step.
  double f = std::fabs(param - s->step);
  if (f > 1.0) f -= std::trunc(f);
  for (uint32_t i = 0; i < kGenmeshGridVertices; ++i) {
    double y = (s->older[i] * (1.0 - f) * 0.5 + s->previous[i] * 0.5 + s->current[i] * f * 0.5) / 5;
    mesh->positions[3 * i + 1] = RoundF32(y);
  }
}

// Returns false when the parameter moved too little to redraw the waves.
bool WaveGridAnimate(float p, WaveGridState* s, Mesh* mesh) {
  if (std::fabs(double{p} - s->lastParam) < 0.01) return false;
  s->lastParam = p;
  for (int32_t r = 0; r < static_cast<int32_t>(kGenmeshGridSize); ++r) {
    for (int32_t c = 0; c < static_cast<int32_t>(kGenmeshGridSize); ++c) {
      int32_t x = r - 15, z = c - 15;
      double d = std::sqrt(static_cast<double>(x * x + z * z));
      double y = d > 14.0 ? 0.0 : ((14.0 - d) / 10.0) * CosTableRadians(d - p);
      mesh->positions[3 * (r * kGenmeshGridSize + c) + 1] = RoundF32(y);
    }
  }
  return true;
}

void SpiralDiscAnimate(const float* params, Mesh* mesh) {
  const double p0 = params[0], p1 = params[1];
  float* positions = mesh->positions;
  for (uint32_t k = 1; k < kSpiralDiscVertices; ++k) {
    double a = p0 * k;
    double c1 = CosTableRadians(a);
    // A quarter turn on: about -sin(a); the constant is a hair under pi/2, so a = 0 reads entry
    // 4096 + 1023 rather than 4096 + 1024.
    double c2 = CosTableRadians(a + 1.5707963266);
    positions[3 * k] = RoundF32(c1 * (p1 + c1 + k));
    positions[3 * k + 1] = RoundF32(c2 * (k + p1 + c2));
    positions[3 * k + 2] = 0.0f;
  }
}

}  // namespace

bool GenmeshCreate(uint32_t kind, void** cell, Mesh* mesh) {
  memset(mesh, 0, sizeof *mesh);
  if (kind > kGenmeshSpiralDisc) return true;
  bool made = kind == kGenmeshSpiralDisc ? SpiralCreate(mesh) : GridCreate(mesh);
  void* state = nullptr;
  if (made && kind == kGenmeshRainGrid) {
    state = RainGridStateCreate();
  } else if (made && kind == kGenmeshWaveGrid) {
    WaveGridState* wave = static_cast<WaveGridState*>(malloc(sizeof(WaveGridState)));
    if (wave) wave->lastParam = -1.0f;
    state = wave;
  }
  if (!made || (kind != kGenmeshSpiralDisc && !state)) {
    ConsolePrintf("Out of memory creating a generated mesh.\n");
    MeshReleaseArrays(mesh);
    return false;
  }
  if (state) *cell = state;
  return true;
}

void GenmeshUpdate(uint32_t id, IdPool* genmeshes, IdPool* curves, uint32_t time) {
  Genmesh* g = IdPoolGetAs<Genmesh>(id, genmeshes);
  if (!g) return;
  float params[2] = {0.0f, 0.0f};
  int count = g->kind == kGenmeshSpiralDisc ? 2 : 1;
  for (int j = 0; j < count; ++j) params[j] = ParamValueGet(g->paramCurves[j], true, time, curves);
  GenmeshAnimate(g->kind, params, g->state, &g->mesh);
}

void GenmeshAnimate(uint32_t kind, const float* params, void** cell, Mesh* mesh) {
  if (!mesh->positions) return;
  switch (kind) {
    case kGenmeshRainGrid:
      if (!cell || !*cell) return;
      RainGridAnimate(params[0], static_cast<RainGridState*>(*cell), mesh);
      break;
    case kGenmeshWaveGrid:
      if (!cell || !*cell) return;
      if (!WaveGridAnimate(params[0], static_cast<WaveGridState*>(*cell), mesh)) return;
      break;
    case kGenmeshSpiralDisc:
      SpiralDiscAnimate(params, mesh);
      break;
    default:
      return;
  }
  MeshComputeNormals(mesh);
}

void MeshComputeNormals(Mesh* mesh) {
  const uint32_t n = mesh->vertexCount;
  const float* p = mesh->positions;
  float* normals = mesh->normals;
  if (n == 0 || !p || !normals) return;
  memset(normals, 0, n * 3 * sizeof(float));
  uint32_t* counts = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
  if (!counts) {
    ConsolePrintf("Out of memory computing the normals of a mesh of %u vertices.\n", n);
    return;
  }
  // A model's arrays lie where they are in its mesh data, at any byte offset, so its indices and
  // positions are read by copying their bytes rather than through the typed pointers.
  const uint8_t* index = reinterpret_cast<const uint8_t*>(mesh->indices);
  const uint8_t* positions = reinterpret_cast<const uint8_t*>(p);
  const uint32_t triangles = mesh->indexCount / 3;
  for (uint32_t t = 0; t < triangles; ++t, index += 3 * sizeof(uint32_t)) {
    uint32_t corners[3];
    memcpy(corners, index, sizeof corners);
    const uint32_t a = corners[0], b = corners[1], c = corners[2];
    // Mesh data promises indices below vertexCount; a triangle that breaks it is left out rather
    // than read or written past the arrays.
    if (a >= n || b >= n || c >= n) continue;
    float pa[3], pb[3], pc[3];
    memcpy(pa, positions + 12 * size_t{a}, sizeof pa);
    memcpy(pb, positions + 12 * size_t{b}, sizeof pb);
    memcpy(pc, positions + 12 * size_t{c}, sizeof pc);
    double ux = double{pa[0]} - pb[0], uy = double{pa[1]} - pb[1], uz = double{pa[2]} - pb[2];
    double wx = double{pb[0]} - pc[0], wy = double{pb[1]} - pc[1], wz = double{pb[2]} - pc[2];
    double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
    double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Tiny and degenerate triangles add their raw cross product (zero for a degenerate one)
    // instead of dividing by next to nothing; they still count toward their corners' means.
    if (length < 0.001) length = 1.0;
    nx /= length;
    ny /= length;
    nz /= length;
    for (uint32_t v : {a, b, c}) {
      counts[v] += 1;
      float* out = normals + 3 * v;
      // A triangle that names a vertex twice reads back the sum just stored, widened again.
      out[0] = RoundF32(out[0] + nx);
      out[1] = RoundF32(out[1] + ny);
      out[2] = RoundF32(out[2] + nz);
    }
  }
  for (uint32_t v = 0; v < n; ++v) {
    if (counts[v] <= 1) continue;
    float* out = normals + 3 * v;
    for (int k = 0; k < 3; ++k) out[k] = RoundF32(out[k] / static_cast<double>(counts[v]));
  }
  free(counts);
}

void GenmeshFree(uint32_t kind, void** cell, Mesh* mesh) {
  if (kind > kGenmeshSpiralDisc) return;
  if (kind == kGenmeshRainGrid && cell) {
    RainGridStateFree(static_cast<RainGridState*>(*cell));
    *cell = nullptr;
  } else if (kind == kGenmeshWaveGrid && cell) {
    free(*cell);
    *cell = nullptr;
  }
  MeshReleaseArrays(mesh);
}

uint16_t* NarrowIndices16(const uint32_t* values, int32_t n) {
  if (n <= 0) return nullptr;
  uint16_t* out = static_cast<uint16_t*>(malloc(static_cast<size_t>(n) * sizeof(uint16_t)));
  if (!out) {
    ConsolePrintf("Out of memory narrowing %d indices.\n", n);
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(values[i]);
  return out;
}

uint16_t* NarrowIndices16Packed(const uint8_t* bytes, int32_t n) {
  if (n <= 0) return nullptr;
  uint16_t* out = static_cast<uint16_t*>(malloc(static_cast<size_t>(n) * sizeof(uint16_t)));
  if (!out) {
    ConsolePrintf("Out of memory narrowing %d indices.\n", n);
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint16_t>(bytes[3 * i] | (bytes[3 * i + 1] << 8));
  }
  return out;
}
