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
constexpr uint32_t kPassKinds = 31;

// Material kinds: rows of kMaterialInfo, as documents number them.
constexpr uint32_t kMaterialKindColor = 0;
constexpr uint32_t kMaterialKindColorLight = 1;
constexpr uint32_t kMaterialKindTexture = 2;
constexpr uint32_t kMaterialKindTextureLight = 3;
constexpr uint32_t kMaterialKindEnvMap = 4;
constexpr uint32_t kMaterialKindEnvMapLight = 5;
constexpr uint32_t kMaterialKindMultitexture = 6;
constexpr uint32_t kMaterialKindClampedTexture = 7;
constexpr uint32_t kMaterialKindAdditiveClampedTexture = 8;
constexpr uint32_t kMaterialKindDot3Bump = 9;
constexpr uint32_t kMaterialKindClampedTextureAlpha = 10;
constexpr uint32_t kMaterialKindAdditiveEnvMap = 11;
constexpr uint32_t kMaterialKindClampedTextureAlphaNoDepth = 12;
constexpr uint32_t kMaterialKindAdditiveClampedTextureNoDepth = 13;
constexpr uint32_t kMaterialKindColorNoDepth = 14;
constexpr uint32_t kMaterialKindAdditiveColorNoDepth = 15;
constexpr uint32_t kMaterialKindMultitextureAdd = 16;
constexpr uint32_t kMaterialKindWireframe = 17;
constexpr uint32_t kMaterialKindTextureBump = 18;
constexpr uint32_t kMaterialKindEnvMapNoCull = 19;
constexpr uint32_t kMaterialKindTextureNoCull = 20;
constexpr uint32_t kMaterialKindCubemap = 21;
constexpr uint32_t kMaterialKindMultitextureAdd4 = 22;
constexpr uint32_t kMaterialKindMultitextureInterpolate = 23;
constexpr uint32_t kMaterialKindEmbm = 24;
constexpr uint32_t kMaterialKindBlendedMultitextureAdd = 25;
constexpr uint32_t kMaterialKindAdditiveMultitextureAdd = 26;

// Pass kinds. 0 to 17 draw the material kinds of the same number; the others are the forms that
// MaterialBuildPasses chooses by capability.
constexpr uint32_t kPassKindColor = 0;
constexpr uint32_t kPassKindColorLight = 1;
constexpr uint32_t kPassKindTexture = 2;
constexpr uint32_t kPassKindTextureLight = 3;
constexpr uint32_t kPassKindEnvMap = 4;
constexpr uint32_t kPassKindEnvMapLight = 5;
constexpr uint32_t kPassKindMultitexture = 6;
constexpr uint32_t kPassKindClampedTexture = 7;
constexpr uint32_t kPassKindAdditiveClampedTexture = 8;
constexpr uint32_t kPassKindDot3Bump = 9;
constexpr uint32_t kPassKindClampedTextureAlpha = 10;
constexpr uint32_t kPassKindAdditiveEnvMap = 11;
constexpr uint32_t kPassKindClampedTextureAlphaNoDepth = 12;
constexpr uint32_t kPassKindAdditiveClampedTextureNoDepth = 13;
constexpr uint32_t kPassKindColorNoDepth = 14;
constexpr uint32_t kPassKindAdditiveColorNoDepth = 15;
constexpr uint32_t kPassKindMultitextureAdd = 16;
constexpr uint32_t kPassKindWireframe = 17;
constexpr uint32_t kPassKindBumpCombine4 = 18;  // three-unit bump map, NV_texture_env_combine4
constexpr uint32_t kPassKindBumpCombine3 = 19;  // the same through ATI_texture_env_combine3
constexpr uint32_t kPassKindEnvMapNoCull = 20;
constexpr uint32_t kPassKindTextureNoCull = 21;
constexpr uint32_t kPassKindCubemap = 22;
constexpr uint32_t kPassKindMultitextureAdd4 = 23;       // one texture on four units
constexpr uint32_t kPassKindMultitextureAddSets01 = 24;  // two-unit form, coordinate sets 0, 1
constexpr uint32_t kPassKindMultitextureAddSets23 = 25;  // its second pass, sets 2, 3
constexpr uint32_t kPassKindMultitextureInterpolate = 26;
constexpr uint32_t kPassKindEmbmAti = 27;  // ATI_envmap_bumpmap
constexpr uint32_t kPassKindEmbmNv = 28;   // NV_texture_shader
constexpr uint32_t kPassKindBlendedMultitextureAdd = 29;
constexpr uint32_t kPassKindAdditiveMultitextureAdd = 30;

// params 0..2: colour; 3: first number (alpha, or interpolation for kind 23); 4: second number.
// Parameter j is a curve id when bit 0x80 >> (j % 8) of curveBits[j / 8] is set, else a float.
// slots: a Light id first for the lit kinds (1, 3, 5, 9, 18), then TextureRef ids; 0 = none.
struct Material {
  uint32_t kind;
  uint8_t curveBits[4];
  uint32_t params[kMaterialParams];
  uint32_t slots[kMaterialSlots];
};

// The same fields as Material, copied whole, but `kind` holds a pass kind (kPassKind*, 0 to 30),
// never a material kind: the two numberings overlap only for 0 to 17, so the records stay
// distinct types and a pass cannot be handed where a material is meant. A pass is a snapshot and
// never refers back to its material.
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
