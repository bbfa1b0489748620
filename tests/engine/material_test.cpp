/*
 * Tests MaterialBuildPasses, which reads the material with a given id from an IdPool and, based on
 * a GlCaps set, returns a PassList of per-pass copies that the caller releases with PassListFree.
 * Each test fills a pool entry with a recognisable byte pattern and slot numbers, builds passes
 * for one or more capability sets, and compares the pass kinds as a comma-joined string, along
 * with the bytes copied into each pass. A final test checks that kMaterialInfo's parameter names
 * agree with its per-kind counts.
 */
#include "engine/material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "engine/id_pool.h"

namespace {

// Every field not named here stays zero, so each set offers only what its arguments turn on.
GlCaps Caps(uint8_t dot3, uint8_t units, uint8_t nv4, uint8_t ati3, uint8_t cube, uint8_t nvShader,
            uint8_t atiBump) {
  GlCaps caps = {};
  caps.dot3 = dot3;
  caps.textureUnits = units;
  caps.nvCombine4 = nv4;
  caps.atiCombine3 = ati3;
  caps.cubemap = cube;
  caps.nvTextureShader = nvShader;
  caps.atiEnvmapBumpmap = atiBump;
  return caps;
}

// Capability sets, one column each in the table below.
const GlCaps kBare = Caps(0, 2, 0, 0, 0, 0, 0);          // nothing but two units
const GlCaps kDot3Two = Caps(1, 2, 1, 1, 1, 0, 0);       // DOT3, both combiners, two units
const GlCaps kDot3ThreeAti = Caps(1, 3, 0, 1, 0, 0, 0);  // DOT3, three units, ATI combiner
const GlCaps kDot3FourBoth = Caps(1, 4, 1, 1, 1, 0, 0);  // DOT3, four units, both combiners
const GlCaps kDot3FourNone = Caps(1, 4, 0, 0, 1, 1, 0);  // DOT3, four units, NV shader only
const GlCaps kBumpBoth = Caps(0, 3, 0, 0, 0, 1, 1);      // both EMBM capabilities

// One material kind with its expected passes under each of the six capability sets.
struct KindRow {
  uint32_t kind;
  // Expected pass kinds, by number as the passes carry them, for kBare, kDot3Two, kDot3ThreeAti,
  // kDot3FourBoth, kDot3FourNone, kBumpBoth, written as "a,b" ("" for an empty list).
  const char* expected[6];
};

// Kinds up to Wireframe map to the pass of the same number under every set. Texture + bumpmap
// picks 18 for four units with both combiners and 19 for three units with the ATI combiner only.
// It splits into 3 and 9 on two units or with no combiner, and falls back to 3 alone without DOT3.
// Multitexture add 4 is one pass only in the two four-unit sets. Kinds from kMaterialKinds upward
// give no passes.
const KindRow kKindRows[] = {
    {kMaterialKindColor, {"0", "0", "0", "0", "0", "0"}},
    {kMaterialKindColorLight, {"1", "1", "1", "1", "1", "1"}},
    {kMaterialKindTexture, {"2", "2", "2", "2", "2", "2"}},
    {kMaterialKindTextureLight, {"3", "3", "3", "3", "3", "3"}},
    {kMaterialKindEnvMap, {"4", "4", "4", "4", "4", "4"}},
    {kMaterialKindEnvMapLight, {"5", "5", "5", "5", "5", "5"}},
    {kMaterialKindMultitexture, {"6", "6", "6", "6", "6", "6"}},
    {kMaterialKindClampedTexture, {"7", "7", "7", "7", "7", "7"}},
    {kMaterialKindAdditiveClampedTexture, {"8", "8", "8", "8", "8", "8"}},
    {kMaterialKindDot3Bump, {"", "9", "9", "9", "9", ""}},
    {kMaterialKindClampedTextureAlpha, {"10", "10", "10", "10", "10", "10"}},
    {kMaterialKindAdditiveEnvMap, {"11", "11", "11", "11", "11", "11"}},
    {kMaterialKindClampedTextureAlphaNoDepth, {"12", "12", "12", "12", "12", "12"}},
    {kMaterialKindAdditiveClampedTextureNoDepth, {"13", "13", "13", "13", "13", "13"}},
    {kMaterialKindColorNoDepth, {"14", "14", "14", "14", "14", "14"}},
    {kMaterialKindAdditiveColorNoDepth, {"15", "15", "15", "15", "15", "15"}},
    {kMaterialKindMultitextureAdd, {"16", "16", "16", "16", "16", "16"}},
    {kMaterialKindWireframe, {"17", "17", "17", "17", "17", "17"}},
    {kMaterialKindTextureBump, {"3", "3,9", "19", "18", "3,9", "3"}},
    {kMaterialKindEnvMapNoCull, {"20", "20", "20", "20", "20", "20"}},
    {kMaterialKindTextureNoCull, {"21", "21", "21", "21", "21", "21"}},
    {kMaterialKindCubemap, {"", "22", "", "22", "22", ""}},
    {kMaterialKindMultitextureAdd4, {"24,25", "24,25", "24,25", "23", "23", "24,25"}},
    {kMaterialKindMultitextureInterpolate, {"26", "26", "26", "26", "26", "26"}},
    {kMaterialKindEmbm, {"", "", "", "", "28", "27"}},
    {kMaterialKindBlendedMultitextureAdd, {"29", "29", "29", "29", "29", "29"}},
    {kMaterialKindAdditiveMultitextureAdd, {"30", "30", "30", "30", "30", "30"}},
    {kMaterialKinds, {"", "", "", "", "", ""}},
    {255, {"", "", "", "", "", ""}},
    {0xFFFFFFFFu, {"", "", "", "", "", ""}},
};

// Each test gets a fresh pool sized for Material, destroyed afterwards.
class MaterialTest : public ::testing::Test {
 protected:
  void SetUp() override { pool = IdPoolCreate(sizeof(Material)); }
  void TearDown() override { IdPoolDestroy(pool); }

  // A material whose every byte past `kind` is distinct, so a pass that loses or moves any byte
  // of the copy shows it.
  uint32_t AddMaterial(uint32_t kind) {
    uint32_t id = IdPoolAdd(pool);
    Material* m = IdPoolGetAs<Material>(id, pool);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(m);
    // The pattern fills every byte, padding included, before kind and slots are overwritten, so a
    // pass's copied bytes can be checked against a memcpy of the material.
    for (size_t i = 0; i < sizeof(Material); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    m->kind = kind;
    // Slot s holds 100 + s, so a value read from a pass tells which slot it came from.
    for (int s = 0; s < kMaterialSlots; ++s) m->slots[s] = 100 + s;
    return id;
  }

  // Joins the pass kinds with commas, giving "" for no passes and "3,9" for two.
  static std::string Kinds(const PassList* list) {
    std::string text;
    for (int i = 0; i < list->count; ++i) {
      if (i) text += ",";
      text += std::to_string(list->passes[i]->kind);
    }
    return text;
  }

  IdPool* pool = nullptr;
};

TEST_F(MaterialTest, EveryKindForEveryCapabilitySet) {
  const GlCaps* sets[6] = {&kBare,         &kDot3Two,      &kDot3ThreeAti,
                           &kDot3FourBoth, &kDot3FourNone, &kBumpBoth};
  for (const KindRow& row : kKindRows) {
    uint32_t id = AddMaterial(row.kind);
    for (int c = 0; c < 6; ++c) {
      PassList* list = MaterialBuildPasses(id, pool, sets[c]);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(Kinds(list), row.expected[c]) << "material kind " << row.kind << ", caps set " << c;
      // An empty list carries a null pass array, and a non-empty one a non-null array.
      EXPECT_EQ(list->count == 0, list->passes == nullptr);
      PassListFree(list);
    }
  }
}

// Among the cases, NV is preferred when both combiners are present and works with three units. ATI
// alone with four units gives 19. Two units or no combiner gives the two-pass form, and no DOT3
// gives the lit texture alone.
TEST_F(MaterialTest, BumpMapChoiceByCombiner) {
  struct Case {
    const char* name;
    GlCaps caps;
    const char* expected;
  } cases[] = {
      {"nv only, four units", Caps(1, 4, 1, 0, 0, 0, 0), "18"},
      {"ati only, four units", Caps(1, 4, 0, 1, 0, 0, 0), "19"},
      {"both, three units", Caps(1, 3, 1, 1, 0, 0, 0), "18"},
      {"nv, two units", Caps(1, 2, 1, 0, 0, 0, 0), "3,9"},
      {"neither, four units", Caps(1, 4, 0, 0, 0, 0, 0), "3,9"},
      {"no dot3, combiners", Caps(0, 4, 1, 1, 0, 0, 0), "3"},
  };
  uint32_t id = AddMaterial(kMaterialKindTextureBump);
  for (const Case& c : cases) {
    PassList* list = MaterialBuildPasses(id, pool, &c.caps);
    EXPECT_EQ(Kinds(list), c.expected) << c.name;
    PassListFree(list);
  }
}

// Passes are bit-for-bit copies of the material except for the kind, and for slot 1 of the lit
// stand-in of "Texture + bumpmap", which takes the base texture from slot 3.
TEST_F(MaterialTest, PassesCopyTheMaterialWithTheBaseTextureSubstitute) {
  uint32_t id = AddMaterial(kMaterialKindTextureBump);
  Material original;
  memcpy(&original, IdPoolGetAs<Material>(id, pool), sizeof original);
  GlCaps twoUnits = Caps(1, 2, 0, 0, 0, 0, 0);
  PassList* list = MaterialBuildPasses(id, pool, &twoUnits);
  // Two units with DOT3 and neither combiner give the lit texture pass followed by the DOT3 bump
  // pass.
  ASSERT_EQ(list->count, 2);

  const MaterialPass* lit = list->passes[0];
  EXPECT_EQ(lit->kind, kPassKindTextureLight);
  EXPECT_EQ(0, memcmp(lit->curveBits, original.curveBits, sizeof original.curveBits));
  EXPECT_EQ(0, memcmp(lit->params, original.params, sizeof original.params));
  EXPECT_EQ(lit->slots[0], 100u);
  // Slot 1 holds the value of slot 3 (103), while slots 0, 2 and 3 keep their own values.
  EXPECT_EQ(lit->slots[1], 103u);
  EXPECT_EQ(lit->slots[2], 102u);
  EXPECT_EQ(lit->slots[3], 103u);
  EXPECT_EQ(0, memcmp(lit->slots + 4, original.slots + 4, 12 * sizeof(uint32_t)));

  const MaterialPass* bump = list->passes[1];
  EXPECT_EQ(bump->kind, kPassKindDot3Bump);
  EXPECT_EQ(0, memcmp(bump->curveBits, original.curveBits, sizeof original.curveBits));
  EXPECT_EQ(0, memcmp(bump->params, original.params, sizeof original.params));
  EXPECT_EQ(0, memcmp(bump->slots, original.slots, sizeof original.slots));

  // A snapshot: changing the material afterwards leaves the passes as they were.
  IdPoolGetAs<Material>(id, pool)->slots[3] = 999;
  // The pass still shows 103 after the material's slot 3 changes, so passes hold their own copies.
  EXPECT_EQ(lit->slots[1], 103u);
  PassListFree(list);

  // Without dot3 the same substitute is drawn alone, and the material itself is unchanged.
  PassList* single = MaterialBuildPasses(id, pool, &kBare);
  ASSERT_EQ(single->count, 1);
  // The substitute is read again when the passes are built, so it now shows the new slot 3 value,
  // 999, while the material's slot 1 keeps 101.
  EXPECT_EQ(single->passes[0]->slots[1], 999u);
  EXPECT_EQ(IdPoolGetAs<Material>(id, pool)->slots[1], 101u);
  PassListFree(single);
}

TEST_F(MaterialTest, OtherKindsKeepEverySlot) {
  // Kinds with several textures copy every slot unchanged; kBare gives them at least one pass.
  for (uint32_t kind : {kMaterialKindMultitexture, kMaterialKindMultitextureAdd4,
                        kMaterialKindAdditiveMultitextureAdd}) {
    uint32_t id = AddMaterial(kind);
    Material original;
    memcpy(&original, IdPoolGetAs<Material>(id, pool), sizeof original);
    PassList* list = MaterialBuildPasses(id, pool, &kBare);
    ASSERT_GT(list->count, 0);
    for (int i = 0; i < list->count; ++i) {
      const MaterialPass* pass = list->passes[i];
      EXPECT_EQ(0, memcmp(pass->curveBits, original.curveBits, sizeof original.curveBits));
      EXPECT_EQ(0, memcmp(pass->params, original.params, sizeof original.params));
      EXPECT_EQ(0, memcmp(pass->slots, original.slots, sizeof original.slots)) << "kind " << kind;
    }
    PassListFree(list);
  }
}

TEST_F(MaterialTest, IdNamingNoMaterialGivesAnEmptyList) {
  // In an empty pool, ids 0, 1 and 4097 all name no material.
  for (uint32_t id : {0u, 1u, 4097u}) {
    PassList* list = MaterialBuildPasses(id, pool, &kDot3FourBoth);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->passes, nullptr);
    PassListFree(list);
  }
  // Freeing a null list must be accepted.
  PassListFree(nullptr);
}

TEST(MaterialInfoTest, NamesMatchTheCounts) {
  for (uint32_t kind = 0; kind < kMaterialKinds; ++kind) {
    const MaterialInfo& info = kMaterialInfo[kind];
    int named = 0;
    while (named < 32 && info.paramNames[named][0]) ++named;
    for (int rest = named; rest < 32; ++rest) EXPECT_EQ(info.paramNames[rest][0], 0);
    // The named parameters match the colour, number, light and texture counts added together.
    EXPECT_EQ(named, info.colourCount + info.numberCount + info.lightCount + info.textureCount)
        << info.name;
    EXPECT_STREQ(info.paramNames[0], "Color") << info.name;
    // The second name is "Light" exactly when the kind has one light parameter.
    EXPECT_EQ(strcmp(info.paramNames[1], "Light") == 0, info.lightCount == 1) << info.name;
  }
  EXPECT_STREQ(kMaterialInfo[kMaterialKindTextureBump].name, "Texture + bumpmap");
  EXPECT_STREQ(kMaterialInfo[kMaterialKindTextureBump].paramNames[4], "Base texture");
  EXPECT_STREQ(kMaterialInfo[kMaterialKindMultitextureInterpolate].paramNames[3],
               "Interpolation (0-1)");
  EXPECT_STREQ(kMaterialInfo[kMaterialKindWireframe].paramNames[2], "Line width");
  EXPECT_STREQ(kMaterialInfo[kMaterialKindAdditiveMultitextureAdd].name,
               "Additive multitexture add");
}

}  // namespace
