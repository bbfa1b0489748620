// The mip chain: the size, alignment and content of every level as OpenGL receives it, read back
// with glGetTexImage, against a reference filter written over texel coordinates.
#include "texgen/mipmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/gl_fixture.h"
#include "tex_upload_spy.h"

namespace {

// One image level: width x height texels of a given component count, row-major with no padding
// between rows.
struct Level {
  uint32_t width, height;
  std::vector<uint8_t> texels;
  uint8_t At(uint32_t x, uint32_t y, uint32_t c, uint32_t components) const {
    return texels[(static_cast<size_t>(y) * width + x) * components + c];
  }
};

// Clearing the lowest set bit leaves nothing only for a power of two; zero passes as well.
bool PowerOfTwo(uint32_t n) { return (n & (n - 1)) == 0; }

// The chain by texel coordinates. Power-of-two images: a line halves in pairs along it; a level
// whose width becomes 1 takes the two texels of row i, one whose height becomes 1 the pairs of row
// 0; otherwise 2 x 2 blocks. Other sizes: pairs along a line, 2 x 2 blocks otherwise.
std::vector<Level> ReferenceChain(const Level& base, uint32_t components) {
  std::vector<Level> chain;
  bool pot = PowerOfTwo(base.width) && PowerOfTwo(base.height);
  Level prev = base;
  // Each level halves with floor division, to at least 1, until 1 x 1. A row or column left over
  // past the last full pair is dropped: 5 x 3 becomes 2 x 1 from the 2 x 2 blocks of rows 0 and 1.
  while (prev.width > 1 || prev.height > 1) {
    Level next{std::max(prev.width / 2, 1u), std::max(prev.height / 2, 1u), {}};
    next.texels.resize(static_cast<size_t>(next.width) * next.height * components);
    for (uint32_t y = 0; y < next.height; ++y)
      for (uint32_t x = 0; x < next.width; ++x)
        for (uint32_t c = 0; c < components; ++c) {
          int value;
          // The order of the branches picks the filter. A one-wide level pairs down its column. A
          // one-high level, or a power-of-two level becoming one high, pairs along row 0. A
          // power-of-two level becoming one wide pairs across its rows.
          if (prev.width == 1) {
            value = (prev.At(0, 2 * y, c, components) + prev.At(0, 2 * y + 1, c, components)) / 2;
          } else if (prev.height == 1 || (pot && next.height == 1)) {
            value = (prev.At(2 * x, 0, c, components) + prev.At(2 * x + 1, 0, c, components)) / 2;
          } else if (pot && next.width == 1) {
            // This uses row y itself, not rows 2y and 2y + 1: a 2 x 8 image gives 1 x 4 from
            // texels 0 and 1 of rows 0 to 3.
            value = (prev.At(0, y, c, components) + prev.At(1, y, c, components)) / 2;
          } else {
            // Integer division rounds the mean down, so 255, 255, 255 and 254 give 1019 / 4 = 254.
            value =
                (prev.At(2 * x, 2 * y, c, components) + prev.At(2 * x + 1, 2 * y, c, components) +
                 prev.At(2 * x, 2 * y + 1, c, components) +
                 prev.At(2 * x + 1, 2 * y + 1, c, components)) /
                4;
          }
          next.texels[(static_cast<size_t>(y) * next.width + x) * components + c] =
              static_cast<uint8_t>(value);
        }
    chain.push_back(next);
    prev = next;
  }
  return chain;
}

// srand fixes the sequence, so a given seed gives the same image on every run.
Level RandomImage(uint32_t width, uint32_t height, uint32_t components, unsigned seed) {
  Level image{width, height,
              std::vector<uint8_t>(static_cast<size_t>(width) * height * components)};
  srand(seed);
  for (uint8_t& byte : image.texels) byte = static_cast<uint8_t>(rand() % 256);
  return image;
}

// Uploading leaves texture_ bound so ReadTextureRgba can read it; TearDown deletes whichever
// texture was made last.
class MipChain : public GlTest {
 protected:
  // Uploads level 0 and the chain to a new texture; returns what the chain uploaded.
  std::vector<TexUpload> Upload(const Level& image, uint32_t components, GLenum internalFormat) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    GLenum format = components == 4   ? GL_RGBA
                    : components == 3 ? GL_RGB
                    : components == 2 ? GL_LUMINANCE_ALPHA
                                      : GL_LUMINANCE;
    // Level 0 goes up at alignment 1, since rows such as 5 x 3 = 15 bytes carry no padding. The
    // alignment is then set back to 4, so the check after the chain shows the state the chain
    // leaves.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), image.width, image.height, 0,
                 format, GL_UNSIGNED_BYTE, image.texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The record is cleared here so it holds only the chain's uploads.
    RecordedUploads().clear();
    TexUploadMipChain(image.width, image.height, image.texels.data(), components, internalFormat);
    std::vector<TexUpload> uploads = RecordedUploads();
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return uploads;
  }

  // Compares the levels held by the texture with the reference chain.
  void ExpectLevels(const Level& image, uint32_t components,
                    const std::vector<TexUpload>& uploads) {
    std::vector<Level> chain = ReferenceChain(image, components);
    ASSERT_EQ(uploads.size(), chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
      const TexUpload& upload = uploads[i];
      // Level numbers start at 1 because level 0 came from glTexImage2D above. Three components go
      // up as RGB and four as RGBA.
      EXPECT_EQ(upload.level, static_cast<GLint>(i + 1));
      EXPECT_EQ(upload.width, static_cast<GLsizei>(chain[i].width));
      EXPECT_EQ(upload.height, static_cast<GLsizei>(chain[i].height));
      EXPECT_EQ(upload.format,
                components == 3 ? static_cast<GLenum>(GL_RGB) : static_cast<GLenum>(GL_RGBA));
      // Levels are read back as four bytes a texel whatever the format, and only the image's own
      // channels are compared.
      std::vector<uint8_t> rgba = ReadTextureRgba(texture_, upload.level);
      ASSERT_EQ(rgba.size(), static_cast<size_t>(chain[i].width) * chain[i].height * 4);
      for (size_t t = 0; t < rgba.size() / 4; ++t)
        for (uint32_t c = 0; c < components; ++c)
          ASSERT_EQ(rgba[t * 4 + c], chain[i].texels[t * components + c])
              << image.width << "x" << image.height << " level " << i + 1 << " texel " << t
              << " channel " << c;
    }
  }

  void TearDown() override { glDeleteTextures(1, &texture_); }

  GLuint texture_ = 0;
};

TEST_F(MipChain, Rgb256GetsEightLevelsWithAlignment2Then1) {
  Level image = RandomImage(256, 256, 3, 1);
  std::vector<TexUpload> uploads = Upload(image, 3, GL_RGB);
  ExpectLevels(image, 3, uploads);
  // Levels 1 to 6 run from 128 down to 4 texels a side; the 2 x 2 and 1 x 1 levels take alignments
  // 2 and 1.
  const GLint alignments[8] = {4, 4, 4, 4, 4, 4, 2, 1};
  ASSERT_EQ(uploads.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(uploads[i].alignment, alignments[i]) << "level " << i + 1;
    EXPECT_EQ(uploads[i].internalFormat, GL_RGB);
  }
  // The 1 x 1 level is the mean of the two upper texels of the 2 x 2 level.
  std::vector<uint8_t> twoByTwo = ReadTextureRgba(texture_, 7), last = ReadTextureRgba(texture_, 8);
  // In a power-of-two chain, a level becoming one high pairs along row 0, so the lower two texels
  // play no part.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(last[c], (twoByTwo[c] + twoByTwo[4 + c]) / 2);
}

TEST_F(MipChain, SmallPowerOfTwoShapes) {
  struct Case {
    uint32_t width, height, components;
    std::vector<GLint> alignments;
  } cases[] = {
      {8, 2, 3, {1, 1, 1}},  // 4 x 1 from the first row only, then pairs
      {2, 8, 3, {1, 1, 1}},  // 1 x 4 from the two texels of rows 0 to 3
      {1, 4, 3, {1, 1}},
      {1, 1, 3, {}},
      {4, 4, 4, {2, 1}},
      {16, 4, 4, {2, 1, 1, 1}},
      {64, 2, 3, {1, 1, 1, 1, 1, 1}},
  };
  // Seeding from the shape gives each case its own image.
  for (const Case& c : cases) {
    Level image = RandomImage(c.width, c.height, c.components, c.width * 31 + c.height);
    std::vector<TexUpload> uploads =
        Upload(image, c.components, c.components == 3 ? GL_RGB : GL_RGBA);
    ExpectLevels(image, c.components, uploads);
    ASSERT_EQ(uploads.size(), c.alignments.size()) << c.width << "x" << c.height;
    for (size_t i = 0; i < uploads.size(); ++i)
      EXPECT_EQ(uploads[i].alignment, c.alignments[i])
          << c.width << "x" << c.height << " level " << i + 1;
    // Deleting here gives each case a new texture. TearDown then deletes the last name again,
    // which OpenGL ignores for a name no longer in use.
    glDeleteTextures(1, &texture_);
  }
}

TEST_F(MipChain, BlockMeanRoundsDown) {
  Level image{4, 4, std::vector<uint8_t>(4 * 4 * 3, 0)};
  const uint8_t block[4] = {255, 255, 255, 254};
  const int at[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) image.texels[(at[i][1] * 4 + at[i][0]) * 3 + c] = block[i];
  // Texel (0, 0) of level 1 averages the four set texels: (255 x 3 + 254) / 4 = 254.75, stored as
  // 254.
  Upload(image, 3, GL_RGB);
  std::vector<uint8_t> level1 = ReadTextureRgba(texture_, 1);
  EXPECT_EQ(level1[0], 254);
}

TEST_F(MipChain, GreyImagesGetNoLevelsButTheAlignmentIsReset) {
  for (uint32_t components : {1u, 2u}) {
    Level image = RandomImage(8, 8, components, components);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // Alignment is set to 1 beforehand, so reading 4 afterwards shows the chain resets it, even
    // though it uploads nothing for one- and two-component images.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    RecordedUploads().clear();
    TexUploadMipChain(8, 8, image.texels.data(), components, GL_LUMINANCE);
    EXPECT_TRUE(RecordedUploads().empty());
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);
    glDeleteTextures(1, &texture_);
  }
}

TEST_F(MipChain, OtherSizesAreFilteredOverTheirRealRows) {
  // The cases are odd, non-square, and one texel wide or high, among them 100 x 75, whose chain
  // runs 50 x 37, 25 x 18, 12 x 9, 6 x 4, 3 x 2, 1 x 1.
  struct Case {
    uint32_t width, height, components;
  } cases[] = {{5, 3, 3}, {6, 6, 3},  {7, 5, 4},    {13, 1, 3},
               {1, 9, 3}, {3, 12, 3}, {100, 75, 3}, {10, 4, 3}};
  for (const Case& c : cases) {
    Level image = RandomImage(c.width, c.height, c.components, c.width * 7 + c.height);
    std::vector<TexUpload> uploads =
        Upload(image, c.components, c.components == 3 ? GL_RGB : GL_RGBA);
    ExpectLevels(image, c.components, uploads);
    // Each level's row bytes must divide evenly by its alignment; for example, a 2 x 1 RGB level
    // of 6 bytes allows 1 or 2.
    for (const TexUpload& upload : uploads) {
      GLint rowBytes = upload.width * static_cast<GLint>(c.components);
      EXPECT_TRUE(upload.alignment == 1 || upload.alignment == 2 || upload.alignment == 4);
      EXPECT_EQ(rowBytes % upload.alignment, 0)
          << c.width << "x" << c.height << " level " << upload.level;
    }
    glDeleteTextures(1, &texture_);
  }
}

}  // namespace
