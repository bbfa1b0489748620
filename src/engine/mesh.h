// Meshes and generated meshes. A Mesh is the engine's triangle mesh: models are filled by the mesh
// section loader (their arrays point into the inflated mesh data it keeps in `blob`); generated
// meshes (Genmesh: RainGrid, WaveGrid, SpiralDisc) are made by the generated-mesh loader through
// GenmeshCreate and re-animated by scene drawing through GenmeshUpdate just before each use.
// MeshComputeNormals is shared with the "Rippler" manipulator. A generated mesh owns its arrays and
// state until GenmeshFree; the 16-bit index helpers return arrays the caller frees.
#pragma once

#include <cstdint>

struct IdPool;

struct Mesh {
  void* blob;  // models only: the inflated mesh data the arrays point into
  uint32_t vertexCount;
  uint32_t indexCount;  // three per triangle
  float* positions;     // vertexCount x (x, y, z)
  float* texCoords[4];  // vertexCount x (s, t) each; sets past texCoordSetCount are not set
  uint8_t texCoordSetCount;
  float* normals;        // vertexCount x (x, y, z)
  uint32_t* indices;     // every index below vertexCount
  uint32_t positionVbo;  // buffer objects: 0 = none; generated meshes never have them
  uint32_t texCoordVbos[4];
  uint32_t normalVbo;
  uint32_t indexVbo;
};

constexpr uint32_t kGenmeshRainGrid = 0;
constexpr uint32_t kGenmeshWaveGrid = 1;
constexpr uint32_t kGenmeshSpiralDisc = 2;

struct Genmesh {
  uint32_t kind;
  uint32_t paramCurves[32];  // curve ids of the parameters; 0 gives 0.0
  void** state;              // a one-pointer cell made by the loader; holds the kind's state record
  Mesh mesh;
};

// The 30 x 30 water surface's integer ripple simulation. The three height fields (900 values, index
// row * 30 + column) are separate heap arrays whose roles rotate at every step.
struct RainGridState {
  int32_t* older;
  int32_t* previous;
  int32_t* current;
  int32_t step;  // the simulation step reached
};

struct WaveGridState {
  float lastParam;  // the parameter at which the surface was last computed
};

constexpr uint32_t kGenmeshGridSize = 30;
constexpr uint32_t kGenmeshGridVertices = kGenmeshGridSize * kGenmeshGridSize;
constexpr uint32_t kGenmeshGridIndices = 5046;
constexpr uint32_t kSpiralDiscVertices = 256;
constexpr uint32_t kSpiralDiscIndices = 765;

// Allocates the arrays and the state of a generated mesh of `kind` and fills everything but the
// normals (which start zeroed). A kind above 2 gets an empty mesh (no vertices, no indices, no
// arrays) and no state, so drawing it draws nothing. Returns false, after one console line, when
// memory is short; whatever was allocated is released again.
bool GenmeshCreate(uint32_t kind, void** cell, Mesh* mesh);

// Evaluates the parameter curves of generated mesh `id` at `time` and animates it; an id that names
// no generated mesh does nothing.
void GenmeshUpdate(uint32_t id, IdPool* genmeshes, IdPool* curves, uint32_t time);

// Recomputes the vertices of one generated mesh from its parameter values, then its normals.
void GenmeshAnimate(uint32_t kind, const float* params, void** cell, Mesh* mesh);

// Overwrites `normals` with the mean of the unit normals of each vertex's triangles.
void MeshComputeNormals(Mesh* mesh);

// Releases what GenmeshCreate made (not the cell itself).
void GenmeshFree(uint32_t kind, void** cell, Mesh* mesh);

// The low 16 bits of n 32-bit values, as a new heap array; null for n <= 0 or when memory is short.
uint16_t* NarrowIndices16(const uint32_t* values, int32_t n);
// n 16-bit little-endian values read at a stride of 3 bytes (the low 16 bits of n packed 24-bit
// values), as a new heap array; null for n <= 0 or when memory is short.
uint16_t* NarrowIndices16Packed(const uint8_t* bytes, int32_t n);
