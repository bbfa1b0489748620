// The frame renderer, for real on the 256 x 256 test window: timelines built here item by item,
// scenes of one coloured quad, and the pixels, render-target textures and matrices read back.
#include "engine/frame.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/records.h"
#include "engine/render_target.h"
#include "engine/scene.h"
#include "engine/timeline.h"
#include "support/gl_fixture.h"
#include "support/pool_records.h"

namespace {

constexpr uint32_t kSize = 256;  // the test window

struct Rgb {
  int r, g, b;
};
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kRed = {255, 0, 0};
constexpr Rgb kGreen = {0, 255, 0};
constexpr Rgb kBlue = {0, 0, 255};

bool Near(Rgb got, Rgb want) {
  return std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 &&
         std::abs(got.b - want.b) <= 2;
}

::testing::AssertionResult PixelIs(const std::vector<uint8_t>& rgba, size_t index, Rgb want) {
  const Rgb got = {rgba[4 * index], rgba[4 * index + 1], rgba[4 * index + 2]};
  if (Near(got, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got.r << "," << got.g << "," << got.b
                                       << " want " << want.r << "," << want.g << "," << want.b;
}

class FrameTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    block_ = static_cast<TimelineBlock*>(calloc(1, sizeof(TimelineBlock)));
    pools_ = {IdPoolCreate(sizeof(Scene)),   IdPoolCreate(sizeof(Material)),
              IdPoolCreate(sizeof(Light)),   IdPoolCreate(sizeof(TexNode)),
              IdPoolCreate(sizeof(Curve)),   IdPoolCreate(sizeof(DynTex)),
              IdPoolCreate(sizeof(Mesh)),    IdPoolCreate(sizeof(ImageTexture)),
              IdPoolCreate(sizeof(Genmesh)), IdPoolCreate(sizeof(TextureRef)),
              IdPoolCreate(sizeof(Cubemap))};
    caps_ = {};
    caps_.textureUnits = 2;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glViewport(0, 0, kSize, kSize);
  }

  void TearDown() override {
    // Render targets keep their pixel buffers; the player leaves them to the end of the process.
    for (uint32_t position = 1;
         ImageTexture* image = static_cast<ImageTexture*>(IdPoolGetAt(position, pools_.images));
         ++position)
      free(image->pixels);
    for (IdPool* pool : {pools_.scenes, pools_.materials, pools_.lights, pools_.texNodes,
                         pools_.curves, pools_.dynTextures, pools_.meshes, pools_.images,
                         pools_.genmeshes, pools_.textureRefs, pools_.cubemaps})
      IdPoolDestroy(pool);
    for (void* block : owned_) free(block);
    free(block_);
  }

  template <typename T>
  T* Own(size_t count) {
    T* block = static_cast<T*>(calloc(count, sizeof(T)));
    owned_.push_back(block);
    return block;
  }

  uint32_t ColourMaterial(Rgb colour) {
    Material* material;
    const uint32_t id = PoolAdd(pools_.materials, &material);
    material->kind = kMaterialKindColor;
    material->params[0] = FloatBits(colour.r / 255.0f);
    material->params[1] = FloatBits(colour.g / 255.0f);
    material->params[2] = FloatBits(colour.b / 255.0f);
    material->params[3] = FloatBits(1.0f);
    return id;
  }

  // A scene of one quad from (x0, y0) to (x1, y1) at depth z, both windings, in `colour`.
  uint32_t QuadScene(Rgb colour, float x0 = 0.0f, float y0 = 0.0f, float x1 = 1.0f, float y1 = 1.0f,
                     float z = 0.0f) {
    Mesh* mesh;
    const uint32_t meshId = PoolAdd(pools_.meshes, &mesh);
    mesh->vertexCount = 4;
    mesh->indexCount = 12;
    mesh->positions = Own<float>(12);
    const float p[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
    memcpy(mesh->positions, p, sizeof p);
    mesh->normals = Own<float>(12);
    mesh->indices = Own<uint32_t>(12);
    const uint32_t indices[12] = {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0};
    memcpy(mesh->indices, indices, sizeof indices);
    mesh->texCoordSetCount = 1;
    mesh->texCoords[0] = Own<float>(8);
    Scene* scene;
    const uint32_t id = PoolAdd(pools_.scenes, &scene);
    scene->objectCount = 1;
    scene->meshId[0] = meshId;
    scene->materialId[0] = ColourMaterial(colour);
    for (uint32_t v = kSceneScaleX; v <= kSceneScaleZ; ++v)
      scene->transform[v].slots[0] = FloatBits(1.0f);
    return id;
  }

  uint32_t LinearCurve(float slope) { return PoolAddLinearCurve(pools_.curves, slope); }

  uint32_t Target(uint32_t width, uint32_t height) {
    ImageTexture* image;
    const uint32_t id = PoolAdd(pools_.images, &image);
    RenderTargetResize(width, height, image);
    return id;
  }
  ImageTexture* Image(uint32_t id) { return IdPoolGetAs<ImageTexture>(id, pools_.images); }

  // Appends an item to `track` (orthographic, camera at the origin, no fog) and returns its entry.
  uint32_t Item(uint32_t track, uint32_t sceneId, uint32_t mode = kLayerModeSimple,
                float target = 0.0f, uint32_t spaceBefore = 0, uint32_t length = 1000) {
    const uint32_t n = block_->itemCount[track]++;
    const uint32_t entry = TimelineItemIndex(track, n);
    block_->sceneId[entry] = sceneId;
    block_->spaceBefore[entry] = spaceBefore;
    block_->length[entry] = length;
    block_->layerMode[entry] = mode;
    block_->projection[entry] = 1;
    block_->fov[entry] = FloatBits(90.0f);
    block_->layerParams[entry][0] = target;
    const uint32_t start = n == 0 ? 0 : block_->itemEnd[track][n - 1];
    EXPECT_TRUE(TimelineAddItem(start, start + spaceBefore + length, n, static_cast<uint8_t>(track),
                                block_));
    return entry;
  }

  void Perspective(uint32_t entry, float fov = 90.0f) {
    block_->projection[entry] = 0;
    block_->fov[entry] = FloatBits(fov);
  }

  uint32_t Frame(uint32_t time = 0, uint32_t width = kSize, uint32_t height = kSize,
                 float aspect = 1.0f) {
    return TimelineRenderFrame(block_, pools_.scenes, pools_.materials, pools_.lights,
                               pools_.texNodes, pools_.curves, pools_.dynTextures, pools_.meshes,
                               pools_.images, pools_.genmeshes, pools_.textureRefs, pools_.cubemaps,
                               time, width, height, aspect, &caps_);
  }

  // The window pixel at (x, y) counted from the bottom left.
  static Rgb Screen(int x, int y) {
    const std::vector<uint8_t> p = ReadPixelsRgba(x, y, 1, 1);
    return {p[0], p[1], p[2]};
  }

  static std::vector<float> Matrix(GLenum which) {
    std::vector<float> m(16);
    glGetFloatv(which, m.data());
    return m;
  }

  TimelineBlock* block_ = nullptr;
  DocumentPools pools_{};
  GlCaps caps_{};
  std::vector<void*> owned_;
};

TEST_F(FrameTest, FindsTheItemActiveOnEachTrackAndCountsTheScenesDrawn) {
  const uint32_t scene = QuadScene(kRed);
  Item(0, scene, kLayerModeSimple, 0.0f, 50, 200);  // 50..250
  Item(0, 0, kLayerModeSimple, 0.0f, 0, 100);       // ..350, no scene
  Item(1, scene, kLayerModeLink, 0.0f, 0, 300);     // 0..300
  Item(1, 999, kLayerModeLink, 0.0f, 0, 100);       // ..400, a scene id naming nothing
  struct Case {
    const char* name;
    uint32_t time;
    uint32_t drawn;
  };
  const Case cases[] = {
      {"track 0 in its gap", 10, 1},           {"both tracks", 100, 2},
      {"an item's end belongs to it", 250, 2}, {"track 0 shows scene 0", 251, 1},
      {"track 1 names no scene", 320, 0},      {"after every item", 401, 0},
      {"the last indexed second", 102399, 0},  {"past the last indexed second", 102400, 0},
      {"far past it", 4000000000u, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.drawn, Frame(c.time)) << c.name;
}

// Track 0 = (gap 0, length 200), (gap -50, length 100), (gap 0, length 100): with the ends summed
// in 32-bit arithmetic the items end at 200, 250 and 350, and the second starts at 150, inside the
// first. Once the search has passed the first item's end, the second shows, not a gap.
TEST_F(FrameTest, AnItemWithANegativeGapOverlapsThePreviousOne) {
  Item(0, QuadScene(kRed), kLayerModeSimple, 0.0f, 0, 200);
  Item(0, QuadScene(kGreen), kLayerModeSimple, 0.0f, static_cast<uint32_t>(-50), 100);
  Item(0, QuadScene(kBlue), kLayerModeSimple, 0.0f, 0, 100);
  ASSERT_EQ(block_->itemEnd[0][1], 250u);
  struct Case {
    const char* name;
    uint32_t time;
    Rgb seen;
  };
  const Case cases[] = {
      {"the first item", 150, kRed},
      {"the overlapping item after the first one's end", 201, kGreen},
      {"the overlapping item's end", 250, kGreen},
      {"the third item", 251, kBlue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(1u, Frame(c.time)) << c.name;
    EXPECT_TRUE(Near(Screen(128, 128), c.seen)) << c.name;
  }
}

TEST_F(FrameTest, EmptyTrackZeroDrawsNothingAndTouchesNoState) {
  Item(1, QuadScene(kRed));
  glViewport(3, 4, 50, 60);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  EXPECT_EQ(0u, Frame(10));
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(3, viewport[0]);
  EXPECT_EQ(60, viewport[3]);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_FLOAT_EQ(0.25f, clear[0]);
}

// Track 0 draws red near the camera; track 1 draws green behind it in the mode of the row.
TEST_F(FrameTest, LaterLayersClearDepthOnlyInModeThree) {
  struct Case {
    const char* name;
    uint32_t mode;
    Rgb seen;
  };
  const Case cases[] = {
      {"Simple render keeps the depth", kLayerModeSimple, kRed},
      {"Link with previous keeps the depth", kLayerModeLink, kRed},
      {"Clear Z-buffer and render", kLayerModeClearDepth, kGreen},
      {"an unknown mode links", 9, kRed},
  };
  for (const Case& c : cases) {
    memset(block_, 0, sizeof *block_);
    Perspective(Item(0, QuadScene(kRed, -2, -2, 2, 2, -1)));
    Perspective(Item(1, QuadScene(kGreen, -3, -3, 3, 3, -2), c.mode));
    EXPECT_EQ(2u, Frame());
    EXPECT_TRUE(Near(Screen(128, 128), c.seen)) << c.name;
  }
}

// Track 0 draws green into a 64 x 64 target; track 1 (mode 0, no scene) finishes it.
TEST_F(FrameTest, RenderToTextureModesCopyTheirTargetAtTheNextScreenLayer) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t size;  // the target's size after the frame
    Rgb screen;     // inside the target's corner of the screen, after the frame
  };
  const Case cases[] = {
      {"Render to texture", kLayerModeRenderToTexture, 64, kBlack},
      {"Render to texture, force 16:9", kLayerModeRenderToTexture16x9, 64, kBlack},
      {"Render to quarter screen texture", kLayerModeQuarter, 128, kBlack},
      {"... and don't clean", kLayerModeQuarterNoClean, 128, kGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(block_, 0, sizeof *block_);
    const uint32_t target = Target(64, 64);
    Item(0, QuadScene(kGreen), c.mode, static_cast<float>(target));
    Item(1, 0, kLayerModeSimple);
    Frame();
    const ImageTexture* image = Image(target);
    EXPECT_EQ(c.size, image->width);
    EXPECT_EQ(c.size, image->height);
    const std::vector<uint8_t> texels = ReadTextureRgba(image->glTexture, 0);
    EXPECT_TRUE(PixelIs(texels, 0, kGreen));
    EXPECT_TRUE(PixelIs(texels, c.size * c.size - 1, kGreen));
    EXPECT_TRUE(Near(Screen(10, 10), c.screen));
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLint>(kSize), viewport[2]) << "the screen layer draws to the screen";
  }
}

// Track 0 fills a 64 x 64 target red; track 1 draws green over the left half of the unit square;
// track 2 finishes the target. A render-to-texture item without a target of its own copies the
// pending target first, which clears the framebuffer, and then draws into it again.
TEST_F(FrameTest, LayersWithoutATargetOfTheirOwnDrawIntoThePendingOne) {
  struct Case {
    const char* name;
    uint32_t mode;
    float target;
    Rgb right;  // the target's right half after the frame
  };
  const Case cases[] = {
      {"Link with previous", kLayerModeLink, 0.0f, kRed},
      {"Render to texture with target 0.0", kLayerModeRenderToTexture, 0.0f, kBlack},
      {"Render to texture with a target naming nothing", kLayerModeRenderToTexture, 99.0f, kBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(block_, 0, sizeof *block_);
    const uint32_t target = Target(64, 64);
    Item(0, QuadScene(kRed), kLayerModeRenderToTexture, static_cast<float>(target));
    Item(1, QuadScene(kGreen, 0.0f, 0.0f, 0.5f, 1.0f), c.mode, c.target);
    Item(2, 0, kLayerModeSimple);
    Frame();
    const std::vector<uint8_t> texels = ReadTextureRgba(Image(target)->glTexture, 0);
    EXPECT_TRUE(PixelIs(texels, 32 * 64 + 10, kGreen)) << "left half";
    EXPECT_TRUE(PixelIs(texels, 32 * 64 + 54, c.right)) << "right half";
  }
}

TEST_F(FrameTest, ATargetStillPendingAfterTheLastTrackIsNotCopied) {
  // Larger than the screen: remade at the screen's size, black until its first copy.
  const uint32_t target = Target(512, 512);
  Item(0, 0);
  Item(31, QuadScene(kGreen), kLayerModeRenderToTexture, static_cast<float>(target));
  EXPECT_EQ(1u, Frame());
  EXPECT_EQ(kSize, Image(target)->width);
  const std::vector<uint8_t> texels = ReadTextureRgba(Image(target)->glTexture, 0);
  EXPECT_TRUE(PixelIs(texels, 0, kBlack));
  EXPECT_TRUE(PixelIs(texels, kSize * kSize / 2 + kSize / 2, kBlack));
}

TEST_F(FrameTest, RenderTargetSizes) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t width, height;  // the target's before the frame
    uint32_t screenWidth, screenHeight;
    uint8_t npot;
    uint32_t wantWidth, wantHeight;
  };
  const Case cases[] = {
      {"quarter of 1024 x 768", kLayerModeQuarter, 64, 64, 1024, 768, 0, 256, 256},
      {"quarter of 1024 x 768, npot", kLayerModeQuarter, 64, 64, 1024, 768, 1, 512, 384},
      {"quarter of 320 x 200", kLayerModeQuarterNoClean, 64, 64, 320, 200, 0, 128, 64},
      {"512 x 512 on 640 x 480", kLayerModeRenderToTexture, 512, 512, 640, 480, 0, 256, 256},
      {"512 x 512 on 640 x 480, npot", kLayerModeRenderToTexture, 512, 512, 640, 480, 1, 640, 480},
      {"taller than the screen only", kLayerModeRenderToTexture16x9, 64, 512, 640, 480, 0, 256,
       256},
      {"smaller than the screen keeps its size", kLayerModeRenderToTexture, 128, 32, 640, 480, 0,
       128, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(block_, 0, sizeof *block_);
    caps_.npot = c.npot;
    const uint32_t target = Target(c.width, c.height);
    Item(0, 0, c.mode, static_cast<float>(target));
    Frame(0, c.screenWidth, c.screenHeight);
    EXPECT_EQ(c.wantWidth, Image(target)->width);
    EXPECT_EQ(c.wantHeight, Image(target)->height);
    EXPECT_EQ(3u, Image(target)->channels);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(static_cast<GLint>(c.wantWidth), viewport[2]);
    EXPECT_EQ(static_cast<GLint>(c.wantHeight), viewport[3]);
  }
}

TEST_F(FrameTest, FogSetsTheClearColourAndTheFarPlane) {
  const uint32_t blue = ColourMaterial(kBlue);
  Material* notColour;
  const uint32_t notColourId = PoolAdd(pools_.materials, &notColour);
  notColour->kind = kMaterialKindTexture;
  struct Case {
    const char* name;
    int8_t mode;
    float start, end;
    uint32_t material;
    bool fog;
    Rgb clear;
    float farPlane;
    GLint hint;
  };
  const Case cases[] = {
      {"off", 0, 10, 50, blue, false, kBlack, 1000, GL_DONT_CARE},
      {"below 0 is off", -3, 10, 50, blue, false, kBlack, 1000, GL_DONT_CARE},
      {"linear, fastest, end 50", 2, 10, 50, blue, true, kBlue, 50, GL_FASTEST},
      {"end only 1 past start", 2, 10, 11, blue, true, kBlack, 1000, GL_FASTEST},
      {"nicest, no material", 3, 10, 50, 0, true, {255, 255, 255}, 50, GL_NICEST},
      {"material not of kind Color",
       1,
       10,
       50,
       notColourId,
       true,
       {255, 255, 255},
       50,
       GL_DONT_CARE},
      {"material naming nothing", 1, 10, 50, 77, true, {255, 255, 255}, 50, GL_DONT_CARE},
      {"don't cut keeps far 1000", 4, 10, 50, blue, true, kBlue, 1000, GL_DONT_CARE},
      {"mode 5 leaves the hint", 5, 10, 50, blue, true, kBlue, 50, GL_NICEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(block_, 0, sizeof *block_);
    const uint32_t entry = Item(0, 0);
    Perspective(entry);
    block_->fogMode[entry] = c.mode;
    block_->fogStart[entry] = FloatBits(c.start);
    block_->fogEnd[entry] = FloatBits(c.end);
    block_->fogColourMaterial[entry] = c.material;
    glHint(GL_FOG_HINT, GL_NICEST);
    Frame();
    EXPECT_EQ(c.fog, glIsEnabled(GL_FOG) == GL_TRUE);
    EXPECT_TRUE(Near(Screen(128, 128), c.clear));
    const std::vector<float> p = Matrix(GL_PROJECTION_MATRIX);
    EXPECT_NEAR(c.farPlane, p[14] / (p[10] + 1.0f), c.farPlane * 1e-3f);
    GLint hint = 0;
    glGetIntegerv(GL_FOG_HINT, &hint);
    if (c.mode > 0) {
      EXPECT_EQ(c.hint, hint);
    }
  }
}

TEST_F(FrameTest, FogColoursADistantObject) {
  const uint32_t entry = Item(0, QuadScene(kRed, -3, -3, 3, 3, -2));
  Perspective(entry);
  block_->fogMode[entry] = kFogModeLinearNicest;
  block_->fogStart[entry] = FloatBits(0.0f);
  block_->fogEnd[entry] = FloatBits(1.5f);  // the quad lies beyond the fog's end
  block_->fogColourMaterial[entry] = ColourMaterial(kBlue);
  Frame();
  EXPECT_TRUE(Near(Screen(128, 128), kBlue));
}

TEST_F(FrameTest, OrthographicAndPerspectiveProjections) {
  // Orthographic: the unit square with y downward, no depth test.
  Item(0, QuadScene(kRed, 0.0f, 0.0f, 0.5f, 0.5f));
  Frame();
  EXPECT_TRUE(Near(Screen(64, 192), kRed)) << "top left";
  EXPECT_TRUE(Near(Screen(64, 64), kBlack)) << "bottom left";

  // Perspective, 90 degrees: a quad of half-width 1 at distance 2 fills the middle half.
  memset(block_, 0, sizeof *block_);
  Perspective(Item(0, QuadScene(kGreen, -1, -1, 1, 1, -2)));
  Frame();
  EXPECT_TRUE(Near(Screen(70, 128), kGreen));
  EXPECT_TRUE(Near(Screen(58, 128), kBlack));
  EXPECT_TRUE(Near(Screen(128, 186), kGreen));
  EXPECT_TRUE(Near(Screen(128, 198), kBlack));

  // The field of view from a curve, and the aspect ratio: the argument's, or 1.6 in mode 4.
  Curve* curve;
  const uint32_t curveId = PoolAdd(pools_.curves, &curve);
  curve->segmentCount = 1;
  curve->segmentParams[0][0] = 60.0f;
  curve->cachedTime = 0xFFFFFFFFu;
  for (uint32_t mode : {kLayerModeSimple, kLayerModeRenderToTexture16x9}) {
    memset(block_, 0, sizeof *block_);
    const uint32_t entry = Item(0, 0, mode, 0.0f);
    block_->projection[entry] = 2;
    block_->fov[entry] = curveId;
    Frame(0, kSize, kSize, 1.25f);
    const std::vector<float> p = Matrix(GL_PROJECTION_MATRIX);
    const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(f, p[5], 1e-5f);
    EXPECT_NEAR(f / (mode == kLayerModeSimple ? 1.25f : 1.6f), p[0], 1e-5f);
  }
}

TEST_F(FrameTest, SetPerspectiveLoadsTheStandardMatrix) {
  glMatrixMode(GL_PROJECTION);
  SetPerspective(90.0f, 1.0f, 0.1f, 1000.0f);
  const std::vector<float> p = Matrix(GL_PROJECTION_MATRIX);
  glMatrixMode(GL_MODELVIEW);
  const float want[16] = {
      1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1000.1f / 999.9f, -1, 0, 0, -200.0f / 999.9f, 0};
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(want[k], p[k], 1e-6f) << "element " << k;
}

// The camera turns the scene about Z, then X, then Y, after moving it by (x, y, z).
TEST_F(FrameTest, CameraTranslatesFirstThenTurnsAboutYThenXThenZ) {
  const uint32_t entry = Item(0, QuadScene(kRed, -0.1f, -0.1f, 0.1f, 0.1f));
  Perspective(entry);
  block_->cameraX[entry] = FloatBits(0.5f);
  block_->cameraZ[entry] = FloatBits(-2.0f);
  block_->cameraRotZ[entry] = FloatBits(90.0f);
  Frame();
  // Moved to (0.5, 0, -2), then turned a quarter about Z: above the centre, not to its right.
  EXPECT_TRUE(Near(Screen(128, 160), kRed));
  EXPECT_TRUE(Near(Screen(160, 128), kBlack));

  // Compared with the product computed here, for angles where every order differs.
  const float rx = 30.0f, ry = 45.0f, rz = 60.0f;
  block_->cameraY[entry] = FloatBits(2.0f);
  block_->cameraZ[entry] = FloatBits(3.0f);
  block_->cameraRotX[entry] = FloatBits(rx);
  block_->cameraRotY[entry] = FloatBits(ry);
  block_->cameraRotZ[entry] = FloatBits(rz);
  Frame();
  auto rotation = [](float degrees, int axis) {
    const double a = degrees * 3.14159265358979 / 180.0, c = std::cos(a), s = std::sin(a);
    std::vector<double> m(16, 0.0);
    m[15] = 1.0;
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    m[axis * 5] = 1.0;
    m[i * 5] = c;
    m[j * 5] = c;
    m[i * 4 + j] = s;  // column i, row j
    m[j * 4 + i] = -s;
    return m;
  };
  auto multiply = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> m(16, 0.0);
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 4; ++k) m[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
    return m;
  };
  std::vector<double> translation(16, 0.0);
  for (int k = 0; k < 4; ++k) translation[k * 5] = 1.0;
  translation[12] = 0.5;
  translation[13] = 2.0;
  translation[14] = 3.0;
  const std::vector<double> want =
      multiply(multiply(multiply(rotation(rz, 2), rotation(rx, 0)), rotation(ry, 1)), translation);
  const std::vector<float> got = Matrix(GL_MODELVIEW_MATRIX);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(want[k], got[k], 1e-5) << "element " << k;

  // Light 1 ends the frame at (0, 0, 1, 0) taken through that matrix.
  GLfloat light[4];
  glGetLightfv(GL_LIGHT1, GL_POSITION, light);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(want[8 + k], light[k], 1e-5) << "component " << k;
  EXPECT_FLOAT_EQ(0.0f, light[3]);
}

// An item's curves run on its own clock: the frame time less the end of the item before it and
// the item's gap, plus the item's offset. The camera's x follows a curve whose value is the time,
// so the model-view translation shows the time the item was drawn at.
TEST_F(FrameTest, ItemTimeCountsFromTheEndOfTheGapPlusTheOffset) {
  const uint32_t scene = QuadScene(kRed);
  const uint32_t first = Item(0, scene, kLayerModeSimple, 0.0f, 0, 180);    // 0..180
  const uint32_t second = Item(0, scene, kLayerModeSimple, 0.0f, 50, 300);  // gap 180..230, ..530
  block_->offset[second] = 30;
  const uint32_t third = Item(0, scene, kLayerModeSimple, 0.0f, 0, 100);  // 530..630
  block_->offset[third] = 1000;
  const uint32_t clock = LinearCurve(1.0f);
  for (uint32_t entry : {first, second, third}) {
    block_->cameraX[entry] = clock;
    block_->cameraXIsCurve[entry] = 1;
  }
  struct Case {
    const char* name;
    uint32_t time;
    bool drawn;
    float itemTime;  // local time plus offset
  };
  const Case cases[] = {
      {"first item starts at 0", 0, true, 0},
      {"inside the first item", 120, true, 120},
      {"the first item's end belongs to it", 180, true, 180},
      {"in the second item's gap", 205, false, 0},
      {"the second item starts after its gap: 0 + 30", 230, true, 30},
      {"inside the second item: 170 + 30", 400, true, 200},
      {"the second item's end: 300 + 30", 530, true, 330},
      {"the third item, no gap: 1 + 1000", 531, true, 1001},
      {"after every item", 631, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(-7.0f, 0.0f, 0.0f);  // what a frame that draws no item leaves in place
    EXPECT_EQ(c.drawn ? 1u : 0u, Frame(c.time));
    EXPECT_FLOAT_EQ(c.drawn ? c.itemTime : -7.0f, Matrix(GL_MODELVIEW_MATRIX)[12]);
  }
}

// Track 0 starts the frame: its item clears colour and depth in every layer mode, those that only
// link or clear depth included. The screen is blue beforehand and the depth buffer at its nearest,
// so an uncleared colour shows blue and an uncleared depth hides the quad.
TEST_F(FrameTest, TrackZeroIsClearedWhateverItsLayerMode) {
  const uint32_t modes[] = {kLayerModeSimple,
                            kLayerModeRenderToTexture,
                            kLayerModeLink,
                            kLayerModeClearDepth,
                            kLayerModeRenderToTexture16x9,
                            kLayerModeQuarter,
                            kLayerModeQuarterNoClean,
                            9};
  for (uint32_t mode : modes) {
    SCOPED_TRACE("layer mode " + std::to_string(mode));
    memset(block_, 0, sizeof *block_);
    // A render-to-texture mode without a target draws where the previous layer drew: the screen.
    Perspective(Item(0, QuadScene(kRed, -1, -1, 1, 1, -2), mode, 0.0f));
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClearDepth(0.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    EXPECT_EQ(1u, Frame());
    EXPECT_TRUE(Near(Screen(128, 128), kRed)) << "the quad passes the depth test";
    EXPECT_TRUE(Near(Screen(5, 5), kBlack)) << "the colour was cleared";
    float depth = 0.0f;
    glReadPixels(5, 5, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(1.0f, depth) << "the depth was cleared";
  }
}

// The fog colour comes from a "Color" material whose values are curves where its curve bits say
// so: 0x80 red, 0x40 green, 0x20 blue, 0x10 alpha, each evaluated at the item time (the frame
// time 28 plus the item's offset 100: the curve reads 128 / 512 = 0.25 there).
TEST_F(FrameTest, FogColourValuesFollowTheirCurvesAtTheItemTime) {
  const float constants[4] = {0.125f, 0.375f, 0.625f, 0.875f};
  struct Case {
    const char* name;
    uint8_t curveBits;
    int curved;  // the colour component the curve drives; -1 for none
  };
  const Case cases[] = {
      {"red", 0x80, 0},
      {"green", 0x40, 1},
      {"blue", 0x20, 2},
      {"alpha", 0x10, 3},
      {"the bits after alpha are not colours", 0x0F, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(block_, 0, sizeof *block_);
    Material* material;
    const uint32_t materialId = PoolAdd(pools_.materials, &material);
    material->kind = kMaterialKindColor;
    for (int j = 0; j < 4; ++j) material->params[j] = FloatBits(constants[j]);
    material->curveBits[0] = c.curveBits;
    if (c.curved >= 0) material->params[c.curved] = LinearCurve(1.0f / 512);
    const uint32_t entry = Item(0, 0);
    Perspective(entry);
    block_->offset[entry] = 100;
    block_->fogMode[entry] = kFogModeLinearNicest;
    block_->fogStart[entry] = FloatBits(10.0f);
    block_->fogEnd[entry] = FloatBits(50.0f);
    block_->fogColourMaterial[entry] = materialId;
    Frame(28);
    GLfloat fog[4], clear[4];
    glGetFloatv(GL_FOG_COLOR, fog);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (int j = 0; j < 4; ++j) {
      const float want = j == c.curved ? 0.25f : constants[j];
      EXPECT_FLOAT_EQ(want, fog[j]) << "fog component " << j;
      EXPECT_FLOAT_EQ(want, clear[j]) << "clear component " << j;
    }
  }
}

}  // namespace
