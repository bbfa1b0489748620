// Manipulators: how a scene object's placements are multiplied along a grid or a line, its
// vertices rippled, or copies of it placed at every vertex of another mesh. The scene section
// loader fills the Manipulator records inside a Scene; scene drawing evaluates their parameters at
// the object time and calls ManipulatorApply once per manipulator, in order. ManipulatorApply
// consumes the list it is given and returns a new one the caller owns; the "Rippler" keeps the
// object's rippled copies in the module-level `ripplerCopies`, which scene drawing draws from and
// then releases with RipplerCopiesRelease. An Instance is one placement of a scene object's mesh;
// lists of them and their arrays are heap blocks made and released within the drawing of one
// object.
#pragma once

#include <cstdint>

struct Mesh;

struct Instance {
  float position[3];  // x, y, z
  float rotation[3];  // degrees about X, Y and Z
  float scale[3];     // x, y, z
};

struct InstanceList {
  Instance* instances;  // heap array of `count` instances
  uint32_t count;
};

constexpr uint32_t kManipulatorXyzMultiplier = 0;
constexpr uint32_t kManipulatorXMultiplier = 1;
constexpr uint32_t kManipulatorRippler = 2;
constexpr uint32_t kManipulatorModelPlacer = 3;

struct Manipulator {
  uint32_t kind;
  uint32_t modelId;  // "Model placer": a Mesh id, or a Genmesh id when modelIsGenmesh; 0 none
  uint8_t modelIsGenmesh;
  uint8_t curveBits[4];  // parameter j is a Curve id when bit 0x80 >> (j % 8) of byte j / 8 is set
  uint32_t params[32];   // ParamValue slots, in the order of the kind's parameter names
};

struct ManipulatorInfo {
  char name[32];
  uint8_t needsModel;
  uint8_t paramCount;
  char paramNames[32][32];
};

extern const ManipulatorInfo kManipulatorInfo[4];

// The rippled positions and normals of the object being drawn, with their buffer objects
// (buffer-object mode only). Made by the object's first "Rippler" (positions none), reused by any
// later one of the same object.
struct RipplerCopies {
  float* positions;
  float* normals;
  uint32_t positionVbo;
  uint32_t normalVbo;
};

extern RipplerCopies ripplerCopies;

// Applies one manipulator to `list` with its evaluated parameters. `mesh` is the object's own mesh;
// `vboMode` the vbo entry of the capabilities; `placedMesh` the "Model placer"'s model or null.
// The input list (record and array) is released in every case. A kind above 3 passes the
// placements through unchanged. An output that would hold 2^32 instances or more is refused with
// one console line and comes back empty. Returns null, after one console line, only when memory
// runs out.
InstanceList* ManipulatorApply(InstanceList* list, uint32_t kind, const float* params, Mesh* mesh,
                               uint8_t vboMode, Mesh* placedMesh);

// n points (x, y, z) transformed by the current model-view matrix, as a new heap array the caller
// frees; w is taken as 1 and nothing is divided by it. Null (after one console line) when memory
// runs out.
float* TransformPointsModelview(const float* points, uint32_t n);

// Releases the object's rippled copies, and with `vboMode` 1 deletes their buffer objects first;
// afterwards every field is none. Nothing happens when there are no copies.
void RipplerCopiesRelease(uint8_t vboMode);
