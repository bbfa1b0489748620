// Materials and their render passes. The material section loader fills Material records in the
// document's material pool; for every object in every frame, scene drawing asks
// MaterialBuildPasses to translate the object's material, for the OpenGL capabilities at hand, into
// a PassList of none, one or two passes, draws the object once per pass and releases the list with
// PassListFree. The caller owns the list; the list owns its array and its passes. Each pass is a
// snapshot of the material whose kind is a pass kind (0 to 30) chosen from the capabilities.
#pragma once

#include <cstdint>

struct GlCaps;
struct IdPool;

constexpr int kMaterialParams = 32;
constexpr int kMaterialSlots = 16;
constexpr uint32_t kMaterialKinds = 27;

// params 0..2: colour; 3: first number (alpha, or interpolation for kind 23); 4: second number.
// Parameter j is a curve id when bit 0x80 >> (j % 8) of curveBits[j / 8] is set, else a float.
// slots: a Light id first for the lit kinds (1, 3, 5, 9, 18), then TextureRef ids; 0 = none.
struct Material {
  uint32_t kind;
  uint8_t curveBits[4];
  uint32_t params[kMaterialParams];
  uint32_t slots[kMaterialSlots];
};

// The same fields as Material, copied whole; kind holds a pass kind 0 to 30.
struct MaterialPass {
  uint32_t kind;
  uint8_t curveBits[4];
  uint32_t params[kMaterialParams];
  uint32_t slots[kMaterialSlots];
};

struct PassList {
  uint8_t count;          // 0, 1 or 2
  MaterialPass** passes;  // `count` passes in drawing order; null when count is 0
};

// Name record of a material kind; read by no code, it names the document's kind numbers. The
// parameter names are in an editor's order (colour, light, textures, numbers), not storage order.
struct MaterialInfo {
  char name[64];
  uint8_t colourCount;
  uint8_t numberCount;
  uint8_t lightCount;
  uint8_t textureCount;
  char paramNames[32][32];
};

extern const MaterialInfo kMaterialInfo[kMaterialKinds];

// The passes of material `materialId` for `caps`: reads dot3, textureUnits, nvCombine4,
// atiCombine3, cubemap, nvTextureShader and atiEnvmapBumpmap. A kind whose capability is missing,
// a kind above 26 and an id that names no material give an empty list. Returns null, with one
// console line, only when memory runs out.
PassList* MaterialBuildPasses(uint32_t materialId, IdPool* materials, const GlCaps* caps);

// Releases the passes, the array and the list; a null list is ignored.
void PassListFree(PassList* list);
