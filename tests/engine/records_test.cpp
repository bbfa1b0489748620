#include "engine/records.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// The pass code takes whatever an earlier object left in the record, so the first object drawn
// must find it empty rather than pointing at garbage.
TEST(RecordsTest, MeshTexCoordSourcesStartEmpty) {
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(meshTexCoordSources.texCoordPointers[s], nullptr);
    EXPECT_EQ(meshTexCoordSources.texCoordBuffers[s], 0u);
  }
}

// Loaders and the pass code address the fields by name, but the records are documented field by
// field in this order; a reordering shows here.
TEST(RecordsTest, FieldsKeepTheirOrder) {
  EXPECT_LT(offsetof(TextureRef, type), offsetof(TextureRef, id));
  EXPECT_LT(offsetof(Light, ambient), offsetof(Light, diffuse));
  EXPECT_LT(offsetof(Light, diffuse), offsetof(Light, position));
  EXPECT_LT(offsetof(Light, position), offsetof(Light, curveBits));
  EXPECT_LT(offsetof(ImageTexture, glTexture), offsetof(ImageTexture, formatIndex));
  EXPECT_LT(offsetof(ImageTexture, formatIndex), offsetof(ImageTexture, pixels));
  EXPECT_LT(offsetof(Cubemap, formatIndex), offsetof(Cubemap, faces));
}

}  // namespace
