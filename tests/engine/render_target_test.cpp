// Render targets: the power-of-two size classes, and remaking a target's texture at a new size.
#include "engine/render_target.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/records.h"
#include "support/gl_fixture.h"

namespace {

// RenderTargetSizeClass buckets a size into 64, 128 or 256. Per the cases, anything below 128
// gives 64 and 128 to 255 gives 128. From 256 up to UINT32_MAX it gives 256, so 384 and 5000 both
// land on 256.
TEST(RenderTargetSizeClass, PowersOfTwoFrom64To256) {
  const struct {
    uint32_t size, want;
  } cases[] = {{0, 64},    {127, 64},  {128, 128},  {255, 128},
               {256, 256}, {384, 256}, {5000, 256}, {4294967295u, 256}};
  for (const auto& c : cases) EXPECT_EQ(c.want, RenderTargetSizeClass(c.size)) << c.size;
}

class RenderTargetTest : public GlTest {};

TEST_F(RenderTargetTest, ResizeRemakesABlackRgbTexture) {
  struct Case {
    const char* name;
    uint32_t width, height;
  };
  // 13 x 7: rows of 39 bytes, not a multiple of the default unpack alignment.
  const Case cases[] = {{"power of two", 64, 128}, {"odd width", 13, 7}, {"empty", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GLuint old = 0;
    glGenTextures(1, &old);
    glBindTexture(GL_TEXTURE_2D, old);
    // Each case starts from a 2 x 2 four-channel target holding a live texture. formatIndex 5 must
    // survive the resize, while channels must come back as 3.
    ImageTexture target = {};
    target.width = 2;
    target.height = 2;
    target.channels = 4;
    target.glTexture = old;
    target.formatIndex = 5;
    target.pixels = static_cast<uint8_t*>(malloc(16));
    // The alignment is set to 4 beforehand, so the check after the call shows that the caller's
    // value is restored.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    RenderTargetResize(c.width, c.height, &target);

    EXPECT_FALSE(glIsTexture(old)) << "the old texture is deleted";
    EXPECT_NE(old, target.glTexture);
    EXPECT_EQ(c.width, target.width);
    EXPECT_EQ(c.height, target.height);
    EXPECT_EQ(3u, target.channels);
    EXPECT_EQ(5, target.formatIndex);
    ASSERT_NE(nullptr, target.pixels);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(4, alignment) << "the caller's unpack alignment is kept";
    glBindTexture(GL_TEXTURE_2D, target.glTexture);
    GLint filter = 0, width = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(GL_LINEAR, filter);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(static_cast<GLint>(c.width), width);
    // Only r, g and b are checked. The `i + 3 < size` bound gives no iterations for the 0 x 0
    // case.
    const std::vector<uint8_t> texels = ReadTextureRgba(target.glTexture, 0);
    for (size_t i = 0; i + 3 < texels.size(); i += 4)
      ASSERT_EQ(0, texels[i] | texels[i + 1] | texels[i + 2]) << "texel " << i / 4;
    EXPECT_EQ(GLenum{GL_NO_ERROR}, glGetError());
    GLuint made = target.glTexture;
    // The test owns the new texture and pixel block, so each case releases them before the next
    // one.
    glDeleteTextures(1, &made);
    free(target.pixels);
  }
}

}  // namespace
