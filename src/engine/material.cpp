/*
 * Turns a material into the passes that draw it. MaterialBuildPasses looks the material up by id,
 * and ChoosePasses picks zero, one or two pass kinds from the material's kind and the OpenGL
 * capabilities. Each pass then gets its own copy of the material's curve bits, parameters and
 * slots under the chosen pass kind. The caller owns the returned list and frees it with
 * PassListFree. A material id naming nothing, a kind outside the table, or some kinds lacking a
 * capability give an empty list; null means memory ran out.
 */
#include "engine/material.h"

#include <cstdlib>
#include <cstring>

#include "engine/console.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"

const MaterialInfo kMaterialInfo[kMaterialKinds] = {
    {"Color", 1, 1, 0, 0, {"Color", "Alpha (0-1)"}},
    {"Color + Light", 1, 1, 1, 0, {"Color", "Light", "Alpha (0-1)"}},
    {"Texture", 1, 1, 0, 1, {"Color", "Texture", "Alpha (0-1)"}},
    {"Texture + Light", 1, 1, 1, 1, {"Color", "Light", "Texture", "Alpha (0-1)"}},
    {"Environment mapping",
     1,
     2,
     0,
     1,
     {"Color", "Texture", "Alpha (0-1)", "Rotate texture (0, 1)"}},
    {"Environment mapping + light", 1, 1, 1, 1, {"Color", "Light", "Texture", "Alpha (0-1)"}},
    {"Multitexture", 1, 1, 0, 2, {"Color", "1. Texture", "2. Texture", "Alpha (0-1)"}},
    {"Clamped texture", 1, 1, 0, 1, {"Color", "Texture", "Alpha (0-1)"}},
    {"Additive clamped texture", 1, 1, 0, 1, {"Color", "Texture", "Alpha (0-1)"}},
    {"Additive DOT3 bump mapping texture",
     1,
     1,
     1,
     2,
     {"Color", "Light", "Vector map", "Normal map", "Alpha (0-1)"}},
    {"Clamped texture with alpha", 1, 0, 0, 1, {"Color", "Texture"}},
    {"Additive environment mapping",
     1,
     2,
     0,
     1,
     {"Color", "Texture", "Alpha (0-1)", "Rotate texture (0, 1)"}},
    {"Clamped texture with alpha, no depth test", 1, 0, 0, 1, {"Color", "Texture"}},
    {"Additive clamped texture, no depth test", 1, 1, 0, 1, {"Color", "Texture", "Alpha (0-1)"}},
    {"Color, no depth test", 1, 1, 0, 0, {"Color", "Alpha (0-1)"}},
    {"Additive color, no depth test", 1, 0, 0, 0, {"Color"}},
    {"Multitexture add", 1, 1, 0, 2, {"Color", "1. Texture", "2. Texture", "Alpha (0-1)"}},
    {"Wireframe", 1, 2, 0, 0, {"Color", "Alpha (0-1)", "Line width"}},
    {"Texture + bumpmap",
     1,
     1,
     1,
     3,
     {"Color", "Light", "Vector map", "Normal map", "Base texture", "Alpha (0-1)"}},
    {"Environment mapping, no backface culling",
     1,
     2,
     0,
     1,
     {"Color", "Texture", "Alpha (0-1)", "Rotate texture (0, 1)"}},
    {"Texture, no backface culling", 1, 1, 0, 1, {"Color", "Texture", "Alpha (0-1)"}},
    {"Cubemap Texture", 1, 1, 0, 1, {"Color", "Cubemap", "Alpha (0-1)"}},
    {"4x Multitexture add", 1, 1, 0, 1, {"Color", "Texture", "Alpha (0-1)"}},
    {"Multitexture interpolate clamped",
     1,
     1,
     0,
     2,
     {"Color", "1. Texture", "2. Texture", "Interpolation (0-1)"}},
    {"EMBM", 1, 1, 0, 2, {"Color", "1. Texture", "2. Texture", "Alpha (0-1)"}},
    {"Blended multitexture add", 1, 1, 0, 2, {"Color", "1. Texture", "2. Texture", "Alpha (0-1)"}},
    {"Additive multitexture add", 1, 1, 0, 2, {"Color", "1. Texture", "2. Texture", "Alpha (0-1)"}},
};

namespace {

// The pass kinds chosen for one material, in drawing order. baseSubstitute marks the first pass
// as the lit textured stand-in for "Texture + bumpmap", whose one texture is the base texture.
struct PassChoice {
  // 0 when the material draws nothing with these capabilities; never more than 2.
  int count;
  uint32_t kinds[2];
  bool baseSubstitute;
};

PassChoice ChoosePasses(uint32_t kind, const GlCaps& caps) {
  switch (kind) {
    case kMaterialKindDot3Bump:
      if (caps.dot3) return {1, {kPassKindDot3Bump, 0}, false};
      return {0, {0, 0}, false};
    // Falls back in order. Without dot3, only the lit base texture is drawn. With three or more
    // texture units, a four-input combiner, then a three-input combiner, each do it in one pass.
    // Otherwise the lit base texture is drawn first and the DOT3 bump pass after it.
    case kMaterialKindTextureBump:
      if (!caps.dot3) return {1, {kPassKindTextureLight, 0}, true};
      if (caps.textureUnits >= 3 && caps.nvCombine4) return {1, {kPassKindBumpCombine4, 0}, false};
      if (caps.textureUnits >= 3 && caps.atiCombine3) return {1, {kPassKindBumpCombine3, 0}, false};
      return {2, {kPassKindTextureLight, kPassKindDot3Bump}, true};
    case kMaterialKindEnvMapNoCull:
      return {1, {kPassKindEnvMapNoCull, 0}, false};
    case kMaterialKindTextureNoCull:
      return {1, {kPassKindTextureNoCull, 0}, false};
    case kMaterialKindCubemap:
      // Without cube-map support the material draws nothing.
      if (caps.cubemap) return {1, {kPassKindCubemap, 0}, false};
      return {0, {0, 0}, false};
    // With four texture units all sets go in one pass; with fewer, sets 0 and 1 and then sets 2
    // and 3 take two passes.
    case kMaterialKindMultitextureAdd4:
      if (caps.textureUnits > 3) return {1, {kPassKindMultitextureAdd4, 0}, false};
      return {2, {kPassKindMultitextureAddSets01, kPassKindMultitextureAddSets23}, false};
    case kMaterialKindMultitextureInterpolate:
      return {1, {kPassKindMultitextureInterpolate, 0}, false};
    case kMaterialKindEmbm:
      // The ATI path is taken when both flags are set; with neither, the material draws nothing.
      if (caps.atiEnvmapBumpmap) return {1, {kPassKindEmbmAti, 0}, false};
      if (caps.nvTextureShader) return {1, {kPassKindEmbmNv, 0}, false};
      return {0, {0, 0}, false};
    case kMaterialKindBlendedMultitextureAdd:
      return {1, {kPassKindBlendedMultitextureAdd, 0}, false};
    case kMaterialKindAdditiveMultitextureAdd:
      return {1, {kPassKindAdditiveMultitextureAdd, 0}, false};
    default:
      // Kinds 0 to 17 draw as the pass kind of the same number.
      if (kind < kMaterialKinds) return {1, {kind, 0}, false};
      // A kind beyond the table draws nothing.
      return {0, {0, 0}, false};
  }
}

// Each pass holds copies, so later changes to the material do not reach passes already built.
void PassCopy(const Material& material, uint32_t passKind, MaterialPass* pass) {
  pass->kind = passKind;
  memcpy(pass->curveBits, material.curveBits, sizeof pass->curveBits);
  memcpy(pass->params, material.params, sizeof pass->params);
  memcpy(pass->slots, material.slots, sizeof pass->slots);
}

// Frees whatever has been built so far and returns null, the only null MaterialBuildPasses gives.
PassList* OutOfMemory(uint32_t materialId, PassList* list) {
  ConsolePrintf("Out of memory building the passes of material %u.\n", materialId);
  PassListFree(list);
  return nullptr;
}

}  // namespace

PassList* MaterialBuildPasses(uint32_t materialId, IdPool* materials, const GlCaps* caps) {
  PassList* list = static_cast<PassList*>(malloc(sizeof(PassList)));
  if (!list) return OutOfMemory(materialId, nullptr);
  // Set before any early return, so every exit leaves a list PassListFree can release; count also
  // tracks the passes stored so far.
  list->count = 0;
  list->passes = nullptr;
  const Material* material = IdPoolGetAs<Material>(materialId, materials);
  // An id naming no material yields the empty list, not null.
  if (!material) return list;

  PassChoice choice = ChoosePasses(material->kind, *caps);
  if (choice.count == 0) return list;
  // One or two pointers; the pass records are allocated one by one below.
  list->passes = static_cast<MaterialPass**>(malloc(choice.count * sizeof(MaterialPass*)));
  if (!list->passes) return OutOfMemory(materialId, list);
  for (int i = 0; i < choice.count; ++i) {
    MaterialPass* pass = static_cast<MaterialPass*>(malloc(sizeof(MaterialPass)));
    // list->count still counts only the passes already stored, so the cleanup frees exactly those.
    if (!pass) return OutOfMemory(materialId, list);
    PassCopy(*material, choice.kinds[i], pass);
    list->passes[list->count++] = pass;
  }
  // Pass 3 reads its light from slot 0 and its texture from slot 1, where the bump-map material
  // keeps its vector map; the base texture (slot 3) takes that place.
  if (choice.baseSubstitute) list->passes[0]->slots[1] = material->slots[3];
  return list;
}

// Null is ignored. Frees the count passes, then the pointer array (null in an empty list), then
// the record.
void PassListFree(PassList* list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) free(list->passes[i]);
  free(list->passes);
  free(list);
}
