// Scene drawing, for real on the test window: most cases draw a scene under an orthographic
// projection of the unit square (y downward, as the frame renderer sets it) and read the pixels
// back; the placement cases read the corners of every triangle drawn back through feedback. The
// records are built here by hand; each mesh is a quad given in unit-square coordinates, or the
// placement cases' triangle.
#include "engine/scene_render.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/manipulator.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/records.h"
#include "engine/scene.h"
#include "support/gl_fixture.h"
#include "support/pool_records.h"

namespace {

constexpr int kSize = 256;  // the test window

Manipulator& AddManipulator(Scene* scene, uint32_t i, uint32_t kind, std::vector<float> params) {
  Manipulator& m = scene->manipulators[i][scene->manipulatorCount[i]++];
  m = {};
  m.kind = kind;
  for (size_t j = 0; j < params.size(); ++j) m.params[j] = FloatBits(params[j]);
  return m;
}

struct Rgb {
  int r, g, b;
};
constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kRed = {255, 0, 0};
constexpr Rgb kGreen = {0, 255, 0};

class SceneRenderTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    ASSERT_TRUE(InitCosTable());
    pools_ = {IdPoolCreate(sizeof(Scene)),   IdPoolCreate(sizeof(Material)),
              IdPoolCreate(sizeof(Light)),   IdPoolCreate(sizeof(TexNode)),
              IdPoolCreate(sizeof(Curve)),   IdPoolCreate(sizeof(DynTex)),
              IdPoolCreate(sizeof(Mesh)),    IdPoolCreate(sizeof(ImageTexture)),
              IdPoolCreate(sizeof(Genmesh)), IdPoolCreate(sizeof(TextureRef)),
              IdPoolCreate(sizeof(Cubemap))};
    scene_ = IdPoolGetAs<Scene>(PoolAdd<Scene>(pools_.scenes), pools_.scenes);
    caps_ = {};
    caps_.textureUnits = 2;
    // The fixed state the player sets once at start-up.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, 1.0, 1.0, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  void TearDown() override {
    for (IdPool* pool :
         {pools_.scenes, pools_.materials, pools_.lights, pools_.texNodes, pools_.curves,
          pools_.dynTextures, pools_.meshes, pools_.images, pools_.textureRefs, pools_.cubemaps})
      IdPoolDestroy(pool);
    for (uint32_t position = 1; pools_.genmeshes && position <= pools_.genmeshes->count;
         ++position) {
      Genmesh* g = static_cast<Genmesh*>(IdPoolGetAt(position, pools_.genmeshes));
      GenmeshFree(g->kind, g->state, &g->mesh);
      free(g->state);
    }
    IdPoolDestroy(pools_.genmeshes);
    for (void* block : owned_) free(block);
    for (GLuint name : buffers_) glDeleteBuffersARB(1, &name);
    glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  }

  template <typename T>
  T* Own(size_t count) {
    T* block = static_cast<T*>(calloc(count, sizeof(T)));
    owned_.push_back(block);
    return block;
  }

  GLuint Buffer(GLenum target, const void* data, size_t bytes) {
    GLuint name = 0;
    glGenBuffersARB(1, &name);
    glBindBufferARB(target, name);
    glBufferDataARB(target, static_cast<GLsizeiptrARB>(bytes), data, GL_STATIC_DRAW_ARB);
    glBindBufferARB(target, 0);
    buffers_.push_back(name);
    return name;
  }

  // A curve of one constant segment.
  uint32_t ConstantCurve(float value) {
    Curve* curve;
    const uint32_t id = PoolAdd(pools_.curves, &curve);
    curve->segmentCount = 1;
    curve->segmentParams[0][0] = value;
    curve->cachedTime = 0xFFFFFFFFu;
    return id;
  }

  uint32_t ColourMaterial(Rgb colour, uint32_t kind = kMaterialKindColor) {
    Material* material;
    const uint32_t id = PoolAdd(pools_.materials, &material);
    material->kind = kind;
    material->params[0] = FloatBits(colour.r / 255.0f);
    material->params[1] = FloatBits(colour.g / 255.0f);
    material->params[2] = FloatBits(colour.b / 255.0f);
    material->params[3] = FloatBits(1.0f);
    return id;
  }

  // A "Texture" material over a 2 x 1 texture: left texel `left`, right texel `right`.
  uint32_t TextureMaterial(Rgb left, Rgb right) {
    const uint8_t texels[6] = {static_cast<uint8_t>(left.r),  static_cast<uint8_t>(left.g),
                               static_cast<uint8_t>(left.b),  static_cast<uint8_t>(right.r),
                               static_cast<uint8_t>(right.g), static_cast<uint8_t>(right.b)};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    textures_.push_back(texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ImageTexture* image;
    const uint32_t imageId = PoolAdd(pools_.images, &image);
    image->width = 2;
    image->height = 1;
    image->channels = 3;
    image->glTexture = texture;
    TextureRef* ref;
    const uint32_t refId = PoolAdd(pools_.textureRefs, &ref);
    ref->type = kTextureRefImage;
    ref->id = imageId;
    const uint32_t id = ColourMaterial({255, 255, 255}, kMaterialKindTexture);
    IdPoolGetAs<Material>(id, pools_.materials)->slots[0] = refId;
    return id;
  }

  // A quad from (x0, y0) to (x1, y1) at z = 0, both windings, `sets` texture-coordinate sets
  // (each s across, t down), with buffer objects when `vbos`.
  uint32_t Quad(float x0, float y0, float x1, float y1, uint8_t sets = 1, bool vbos = false) {
    Mesh* mesh;
    const uint32_t id = PoolAdd(pools_.meshes, &mesh);
    mesh->vertexCount = 4;
    mesh->indexCount = 12;
    mesh->positions = Own<float>(12);
    const float p[12] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
    memcpy(mesh->positions, p, sizeof p);
    mesh->normals = Own<float>(12);
    for (int v = 0; v < 4; ++v) mesh->normals[3 * v + 2] = 1.0f;
    mesh->indices = Own<uint32_t>(12);
    const uint32_t indices[12] = {0, 1, 2, 0, 2, 3, 2, 1, 0, 3, 2, 0};
    memcpy(mesh->indices, indices, sizeof indices);
    mesh->texCoordSetCount = sets;
    const float st[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    for (int s = 0; s < sets; ++s) {
      mesh->texCoords[s] = Own<float>(8);
      memcpy(mesh->texCoords[s], st, sizeof st);
    }
    if (vbos) {
      mesh->positionVbo = Buffer(GL_ARRAY_BUFFER_ARB, mesh->positions, sizeof p);
      mesh->normalVbo = Buffer(GL_ARRAY_BUFFER_ARB, mesh->normals, sizeof p);
      mesh->indexVbo = Buffer(GL_ELEMENT_ARRAY_BUFFER_ARB, mesh->indices, sizeof indices);
      for (int s = 0; s < sets; ++s)
        mesh->texCoordVbos[s] = Buffer(GL_ARRAY_BUFFER_ARB, mesh->texCoords[s], sizeof st);
    }
    return id;
  }

  uint32_t GenmeshMake(uint32_t kind, uint32_t curve0, uint32_t curve1 = 0) {
    Genmesh* g;
    const uint32_t id = PoolAdd(pools_.genmeshes, &g);
    g->kind = kind;
    g->paramCurves[0] = curve0;
    g->paramCurves[1] = curve1;
    g->state = static_cast<void**>(calloc(1, sizeof(void*)));
    EXPECT_TRUE(GenmeshCreate(kind, g->state, &g->mesh));
    return id;
  }

  // Object i draws `meshId` of `kind` with `materialId`, unmoved, at scale 1.
  void Object(uint32_t i, uint8_t kind, uint32_t meshId, uint32_t materialId) {
    scene_->objectKind[i] = kind;
    scene_->meshId[i] = meshId;
    scene_->materialId[i] = materialId;
    for (uint32_t v = kSceneScaleX; v <= kSceneScaleZ; ++v) Transform(i, v, 1.0f);
    if (scene_->objectCount <= i) scene_->objectCount = i + 1;
  }

  void Transform(uint32_t i, uint32_t row, float value) {
    scene_->transform[row].slots[i] = FloatBits(value);
  }

  void Draw(uint32_t time = 0) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SceneRender(scene_, pools_.materials, pools_.lights, pools_.texNodes, pools_.curves,
                pools_.dynTextures, pools_.meshes, pools_.images, pools_.genmeshes,
                pools_.textureRefs, pools_.cubemaps, time, 0.0f, 0.0f, &caps_);
  }

  // The pixel at (x, y) of the unit square, y downward.
  static Rgb At(float x, float y) {
    const std::vector<uint8_t> p =
        ReadPixelsRgba(static_cast<int>(x * kSize), static_cast<int>((1.0f - y) * kSize), 1, 1);
    return {p[0], p[1], p[2]};
  }

  static void ExpectAt(float x, float y, Rgb want, const char* what) {
    const Rgb got = At(x, y);
    EXPECT_TRUE(std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 &&
                std::abs(got.b - want.b) <= 2)
        << what << " at (" << x << ", " << y << "): got " << got.r << "," << got.g << "," << got.b
        << " want " << want.r << "," << want.g << "," << want.b;
  }

  DocumentPools pools_{};
  Scene* scene_ = nullptr;
  GlCaps caps_{};
  std::vector<void*> owned_;
  std::vector<GLuint> buffers_;
  std::vector<GLuint> textures_;
};

TEST_F(SceneRenderTest, DrawsEachObjectWithItsMaterialAndRestoresTheArraysAndMatrix) {
  Object(0, kObjectKindModel, Quad(0.0f, 0.0f, 0.5f, 1.0f), ColourMaterial(kRed));
  Object(1, kObjectKindModel, Quad(0.0f, 0.0f, 0.5f, 1.0f), ColourMaterial(kGreen));
  Transform(1, kScenePositionX, 0.5f);
  glTranslatef(0.0f, 0.0f, 0.25f);
  GLfloat before[16], after[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, before);
  Draw();
  glGetFloatv(GL_MODELVIEW_MATRIX, after);
  ExpectAt(0.25f, 0.5f, kRed, "object 0");
  ExpectAt(0.75f, 0.5f, kGreen, "object 1, moved by its position x");
  EXPECT_EQ(0, memcmp(before, after, sizeof before));
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
  EXPECT_EQ(GLenum{GL_NO_ERROR}, glGetError());
}

TEST_F(SceneRenderTest, VisibilityCurveAndObjectTime) {
  // Visible at object time 0 only: a constant 1 of length 0, then a constant 0.
  Curve* atZero;
  const uint32_t atZeroId = PoolAdd(pools_.curves, &atZero);
  atZero->segmentCount = 2;
  atZero->segmentLengths[1] = 100;
  atZero->segmentParams[0][0] = 1.0f;
  atZero->cachedTime = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    uint32_t curve;
    uint32_t sceneTime;
    float offset;
    bool drawn;
  };
  const Case cases[] = {
      {"no curve", 0, 0, 0.0f, true},
      {"value exactly 1", ConstantCurve(1.0f), 0, 0.0f, true},
      {"value NaN", ConstantCurve(std::numeric_limits<float>::quiet_NaN()), 0, 0.0f, true},
      {"value 0.999", ConstantCurve(0.999f), 0, 0.0f, false},
      {"curve id naming nothing", 777, 0, 0.0f, false},
      {"offset brings time 5 to 0", atZeroId, 5, -5.0f, true},
      {"time 5 without offset", atZeroId, 5, 0.0f, false},
      {"sum -0.5 truncates to 0", atZeroId, 0, -0.5f, true},
      {"sum -1.5 wraps to 4294967295", atZeroId, 0, -1.5f, false},
  };
  Object(0, kObjectKindModel, Quad(0.0f, 0.0f, 1.0f, 1.0f), ColourMaterial(kRed));
  for (const Case& c : cases) {
    scene_->visibilityCurve[0] = c.curve;
    scene_->timeOffset[0] = c.offset;
    Draw(c.sceneTime);
    ExpectAt(0.5f, 0.5f, c.drawn ? kRed : kBlack, c.name);
  }
}

TEST_F(SceneRenderTest, ManipulatorsMakeTheInstancesDrawn) {
  const uint32_t placed = Quad(0.0f, 0.0f, 0.0f, 0.0f);
  float* placedPositions = IdPoolGetAs<Mesh>(placed, pools_.meshes)->positions;
  const float vertices[12] = {0.1f, 0.1f, 0, 0.6f, 0.6f, 0, 0.6f, 0.1f, 0, 0.1f, 0.6f, 0};
  memcpy(placedPositions, vertices, sizeof vertices);
  struct Case {
    const char* name;
    bool vbo;
    float positionY;  // the Rippler also moves y, so its object starts higher
    void (*add)(Scene*, uint32_t placed);
    std::vector<float> lit;   // x of the points drawn
    std::vector<float> dark;  // x of the points left black
  };
  // The object is a 0.2 x 0.2 quad at the origin; points are probed at y 0.15.
  const Case cases[] = {
      {"no manipulator", false, 0.0f, [](Scene*, uint32_t) {}, {0.1f}, {0.3f, 0.5f}},
      {"X Multiplier 3 at steps of 0.3",
       false,
       0.0f,
       [](Scene* t, uint32_t) {
         AddManipulator(t, 0, kManipulatorXMultiplier, {3, 0.3f, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       {0.1f, 0.4f, 0.7f},
       {0.25f, 0.55f, 0.9f}},
      {"XYZ Multiplier 2.9 x 1 x 1",
       false,
       0.0f,
       [](Scene* t, uint32_t) {
         AddManipulator(t, 0, kManipulatorXyzMultiplier,
                        {2.9f, 1, 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       {0.1f, 0.6f},
       {0.3f, 0.9f}},
      {"X number 0 draws nothing",
       false,
       0.0f,
       [](Scene* t, uint32_t) {
         AddManipulator(t, 0, kManipulatorXMultiplier, {0, 0.3f, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       {},
       {0.1f}},
      {"Model placer at a model's vertices",
       false,
       0.0f,
       [](Scene* t, uint32_t model) {
         AddManipulator(t, 0, kManipulatorModelPlacer, {0, 0, 0, 0, 0, 0, 1, 1, 1}).modelId = model;
       },
       {0.2f, 0.7f},
       {0.05f, 0.45f}},
      {"Model placer with a model id naming nothing",
       false,
       0.0f,
       [](Scene* t, uint32_t) {
         AddManipulator(t, 0, kManipulatorModelPlacer, {0, 0, 0, 0, 0, 0, 1, 1, 1}).modelId = 99;
       },
       {0.1f},
       {0.3f}},
      {"unknown kind 5 leaves the placement",
       false,
       0.0f,
       [](Scene* t, uint32_t) {
         AddManipulator(t, 0, 5, {3, 0.3f});
       },
       {0.1f},
       {0.4f}},
      // Wavelength and time 0: every coordinate moves by the amplitude (cos 0 = 1).
      {"Rippler moves the copy",
       false,
       -0.3f,
       [](Scene* t, uint32_t) {
         AddManipulator(t, 0, kManipulatorRippler, {0, 0.3f, 0});
       },
       {0.4f},
       {0.1f}},
      {"Rippler copy from buffer objects",
       true,
       -0.3f,
       [](Scene* t, uint32_t) {
         AddManipulator(t, 0, kManipulatorRippler, {0, 0.3f, 0});
       },
       {0.4f},
       {0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(scene_, 0, sizeof *scene_);
    caps_.vbo = c.vbo;
    Object(0, kObjectKindModel, Quad(0.0f, 0.0f, 0.2f, 0.2f, 1, c.vbo), ColourMaterial(kRed));
    // The Rippler also moves y by 0.3, so its row is probed lower.
    Transform(0, kScenePositionY, c.positionY);
    c.add(scene_, placed);
    Draw();
    for (float x : c.lit) ExpectAt(x, 0.15f, kRed, "drawn");
    for (float x : c.dark) ExpectAt(x, 0.15f, kBlack, "not drawn");
    EXPECT_EQ(nullptr, ripplerCopies.positions);
    EXPECT_EQ(GLenum{GL_NO_ERROR}, glGetError());
  }
}

TEST_F(SceneRenderTest, ObjectsThatDrawNothing) {
  enum MeshChoice { kQuadMesh, kNoMesh, kGenmeshKind3 };
  struct Case {
    const char* name;
    uint8_t kind;
    MeshChoice mesh;
    bool material;
    uint32_t materialKind;
  };
  const Case cases[] = {
      {"object kind 2", 2, kQuadMesh, true, kMaterialKindColor},
      {"mesh id naming nothing", kObjectKindModel, kNoMesh, true, kMaterialKindColor},
      {"generated mesh id naming nothing", kObjectKindGenmesh, kNoMesh, true, kMaterialKindColor},
      {"generated mesh of kind 3", kObjectKindGenmesh, kGenmeshKind3, true, kMaterialKindColor},
      {"material id 0", kObjectKindModel, kQuadMesh, false, kMaterialKindColor},
      {"EMBM without the capability", kObjectKindModel, kQuadMesh, true, kMaterialKindEmbm},
      {"material kind 27", kObjectKindModel, kQuadMesh, true, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(scene_, 0, sizeof *scene_);
    uint32_t meshId = 42;
    if (c.mesh == kQuadMesh) meshId = Quad(0.0f, 0.0f, 1.0f, 1.0f);
    if (c.mesh == kGenmeshKind3) meshId = GenmeshMake(3, 0);
    Object(0, c.kind, meshId, c.material ? ColourMaterial(kRed, c.materialKind) : 0);
    // A Rippler on the skipped object: the next object must not be drawn from its copies.
    AddManipulator(scene_, 0, kManipulatorRippler, {0, 0.5f, 0});
    Object(1, kObjectKindModel, Quad(0.0f, 0.0f, 0.5f, 1.0f), ColourMaterial(kGreen));
    Draw();
    ExpectAt(0.75f, 0.5f, kBlack, "the skipped object");
    ExpectAt(0.25f, 0.5f, kGreen, "the next object, from its own mesh");
    EXPECT_EQ(nullptr, ripplerCopies.positions);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_EQ(GLenum{GL_NO_ERROR}, glGetError());
  }
}

TEST_F(SceneRenderTest, TextureCoordinateSourcesStandInWithSetZero) {
  struct Case {
    const char* name;
    uint8_t sets;
    bool vbo;
    int want[4];  // the mesh's set handed as sets 0..3
  };
  const Case cases[] = {
      {"one set, client memory", 1, false, {0, 0, 0, 0}},
      {"three sets, client memory", 3, false, {0, 1, 2, 0}},
      {"four sets, buffer objects", 4, true, {0, 1, 2, 3}},
      {"two sets, buffer objects", 2, true, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(scene_, 0, sizeof *scene_);
    caps_.vbo = c.vbo;
    const uint32_t meshId = Quad(0.0f, 0.0f, 1.0f, 1.0f, c.sets, c.vbo);
    const Mesh* mesh = IdPoolGetAs<Mesh>(meshId, pools_.meshes);
    Object(0, kObjectKindModel, meshId, ColourMaterial(kRed));
    meshTexCoordSources = {};
    Draw();
    for (int s = 0; s < 4; ++s) {
      if (c.vbo) {
        EXPECT_EQ(mesh->texCoordVbos[c.want[s]], meshTexCoordSources.texCoordBuffers[s]);
        EXPECT_EQ(nullptr, meshTexCoordSources.texCoordPointers[s]) << "the other half is kept";
      } else {
        EXPECT_EQ(mesh->texCoords[c.want[s]], meshTexCoordSources.texCoordPointers[s]);
      }
    }
  }
}

TEST_F(SceneRenderTest, GeneratedMeshTakesClientTextureCoordinatesWhileModelsUseBuffers) {
  caps_.vbo = 1;
  // A model with buffer objects drawn first, whose set-0 buffer would paint the grid green.
  const uint32_t model = Quad(0.0f, 0.0f, 0.0f, 0.0f, 1, true);
  std::vector<float> green(2 * 900, 0.75f);
  IdPoolGetAs<Mesh>(model, pools_.meshes)->texCoordVbos[0] =
      Buffer(GL_ARRAY_BUFFER_ARB, green.data(), green.size() * sizeof(float));
  const uint32_t texture = TextureMaterial(kRed, kGreen);
  Object(0, kObjectKindModel, model, texture);
  Object(1, kObjectKindGenmesh, GenmeshMake(kGenmeshWaveGrid, ConstantCurve(0.0f)), texture);
  Transform(1, kSceneRotationX, -90.0f);
  Transform(1, kSceneScaleX, 1.0f / 29.0f);
  Transform(1, kSceneScaleY, 0.1f);
  Transform(1, kSceneScaleZ, 1.0f / 29.0f);
  Draw();
  // Set 0 of the grid is (row / 30, column / 30): rows below 15 take the red texel.
  ExpectAt(0.2f, 0.1f, kRed, "left half");
  ExpectAt(0.2f, 0.9f, kRed, "left half");
  ExpectAt(0.8f, 0.5f, kGreen, "right half");
  GLint elementBuffer = -1;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &elementBuffer);
  EXPECT_EQ(0, elementBuffer);
  EXPECT_EQ(GLenum{GL_NO_ERROR}, glGetError());
}

TEST_F(SceneRenderTest, SpiralDiscWithATexturedMaterialDrawsTheCornerTexel) {
  for (uint8_t vbo : {0, 1}) {
    SCOPED_TRACE(vbo ? "buffer objects" : "client memory");
    memset(scene_, 0, sizeof *scene_);
    caps_.vbo = vbo;
    // p0 0.1 turns the rim about four times around the centre.
    Object(0, kObjectKindGenmesh,
           GenmeshMake(kGenmeshSpiralDisc, ConstantCurve(0.1f), ConstantCurve(0.0f)),
           TextureMaterial(kGreen, kRed));
    Transform(0, kScenePositionX, 0.5f);
    Transform(0, kScenePositionY, 0.5f);
    for (uint32_t v = kSceneScaleX; v <= kSceneScaleZ; ++v) Transform(0, v, 1.0f / 512.0f);
    Draw();
    ExpectAt(0.52f, 0.52f, kGreen, "near the centre");
    ExpectAt(0.02f, 0.02f, kBlack, "outside the disc");
    for (const float* set : meshTexCoordSources.texCoordPointers) EXPECT_NE(nullptr, set);
    EXPECT_EQ(GLenum{GL_NO_ERROR}, glGetError());
  }
}

TEST_F(SceneRenderTest, AnimatesTheGeneratedMeshItDrawsAtEachUsesTime) {
  // Ids and positions differ once the first generated mesh is gone: id 2 sits at position 1.
  GenmeshMake(kGenmeshWaveGrid, 0);
  Curve* linear;
  const uint32_t curve = PoolAdd(pools_.curves, &linear);
  linear->segmentCount = 1;
  linear->segmentTypes[0] = 1;  // value = time
  linear->segmentLengths[0] = 1000;
  linear->segmentParams[0][0] = 1.0f;
  linear->cachedTime = 0xFFFFFFFFu;
  const uint32_t drawn = GenmeshMake(kGenmeshWaveGrid, curve);
  const uint32_t other = GenmeshMake(kGenmeshWaveGrid, curve);
  Genmesh* first = static_cast<Genmesh*>(IdPoolGetAt(1, pools_.genmeshes));
  GenmeshFree(first->kind, first->state, &first->mesh);
  free(first->state);
  ASSERT_EQ(0, IdPoolRemoveAt(1, pools_.genmeshes));
  ASSERT_EQ(drawn, IdPoolIdAt(1, pools_.genmeshes));

  const uint32_t material = ColourMaterial(kRed);
  Object(0, kObjectKindGenmesh, drawn, material);
  Object(1, kObjectKindGenmesh, drawn, material);
  scene_->timeOffset[1] = 30.0f;
  Draw(10);
  auto lastParam = [&](uint32_t id) {
    Genmesh* g = IdPoolGetAs<Genmesh>(id, pools_.genmeshes);
    return static_cast<WaveGridState*>(*g->state)->lastParam;
  };
  EXPECT_FLOAT_EQ(40.0f, lastParam(drawn)) << "animated last by the second use, at time 40";
  EXPECT_FLOAT_EQ(-1.0f, lastParam(other)) << "never drawn, never animated";
}

// ---- Where the instances land: each object is one triangle, drawn under an orthographic
// projection of the cube from -8 to 8, and read back through feedback as eye coordinates. The
// expected placements are computed here with matrices of their own. ----

using Vec3 = std::array<double, 3>;
using Mat = std::array<double, 16>;  // column-major, as OpenGL multiplies

Mat Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
Mat Mul(const Mat& a, const Mat& b) {
  Mat m = {};
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) m[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
  return m;
}
Mat Translate(const Vec3& d) {
  Mat m = Identity();
  m[12] = d[0];
  m[13] = d[1];
  m[14] = d[2];
  return m;
}
// A turn of `degrees` about axis 0 (X), 1 (Y) or 2 (Z), counter-clockwise looking down the axis.
Mat Rotate(double degrees, int axis) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const int p = (axis + 1) % 3, q = (axis + 2) % 3;
  Mat m = Identity();
  m[p * 4 + p] = c;
  m[q * 4 + q] = c;
  m[p * 4 + q] = s;
  m[q * 4 + p] = -s;
  return m;
}
Mat Scale(const Vec3& s) {
  Mat m = Identity();
  m[0] = s[0];
  m[5] = s[1];
  m[10] = s[2];
  return m;
}
Vec3 Apply(const Mat& m, const Vec3& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12],
          m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14]};
}

// One placement of a mesh: moved, then turned about X, Y and Z in that order, then scaled (the
// matrices multiply in this order, so the scale acts on the mesh first).
struct Placement {
  Vec3 position = {0, 0, 0};
  Vec3 rotation = {0, 0, 0};
  Vec3 scale = {1, 1, 1};
};
Mat PlacementMatrix(const Placement& p) {
  return Mul(
      Mul(Mul(Mul(Translate(p.position), Rotate(p.rotation[0], 0)), Rotate(p.rotation[1], 1)),
          Rotate(p.rotation[2], 2)),
      Scale(p.scale));
}

// The triangle every object of these tests draws: corners on the three axes at different
// distances, so that any turn or scale shows.
const Vec3 kCorners[3] = {{0.5, 0, 0}, {0, 1, 0}, {0, 0, 1.5}};
constexpr double kHalfView = 8.0;

class SceneInstancesTest : public SceneRenderTest {
 protected:
  void SetUp() override {
    SceneRenderTest::SetUp();
    if (HasFatalFailure()) return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-kHalfView, kHalfView, -kHalfView, kHalfView, -kHalfView, kHalfView);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  // A mesh of the triangle, both windings, so one of the two survives culling however it turns.
  uint32_t Triangle() {
    Mesh* mesh;
    const uint32_t id = PoolAdd(pools_.meshes, &mesh);
    mesh->vertexCount = 3;
    mesh->indexCount = 6;
    mesh->positions = Own<float>(9);
    for (int v = 0; v < 3; ++v)
      for (int c = 0; c < 3; ++c) mesh->positions[3 * v + c] = static_cast<float>(kCorners[v][c]);
    mesh->normals = Own<float>(9);
    mesh->indices = Own<uint32_t>(6);
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 0};
    memcpy(mesh->indices, indices, sizeof indices);
    mesh->texCoordSetCount = 1;
    mesh->texCoords[0] = Own<float>(6);
    return id;
  }

  uint32_t LinearCurve(float slope) { return PoolAddLinearCurve(pools_.curves, slope); }

  void SetTransform(uint32_t i, const Placement& p) {
    for (int k = 0; k < 3; ++k) {
      Transform(i, kScenePositionX + k, static_cast<float>(p.position[k]));
      Transform(i, kSceneRotationX + k, static_cast<float>(p.rotation[k]));
      Transform(i, kSceneScaleX + k, static_cast<float>(p.scale[k]));
    }
  }

  // The corners of every polygon drawn, in eye coordinates.
  std::vector<std::vector<Vec3>> DrawnTriangles(uint32_t time) {
    const std::vector<FeedbackPolygon> polygons = FeedbackPolygons([&] { Draw(time); });
    std::vector<std::vector<Vec3>> triangles;
    for (const FeedbackPolygon& polygon : polygons) {
      std::vector<Vec3> corners;
      // Window (x, y) = 128 + 16 * eye (x, y); depth = (1 - eye z / 8) / 2.
      for (const std::array<float, 3>& w : polygon)
        corners.push_back(
            {(w[0] - 128.0) / 16.0, (w[1] - 128.0) / 16.0, (1.0 - 2.0 * w[2]) * kHalfView});
      triangles.push_back(corners);
    }
    return triangles;
  }

  // Each drawn triangle, in order, is the triangle placed as the placement of the same index says.
  static void ExpectPlacements(const std::vector<std::vector<Vec3>>& drawn,
                               const std::vector<Placement>& want) {
    ASSERT_EQ(drawn.size(), want.size()) << "triangles drawn";
    for (size_t n = 0; n < want.size(); ++n) {
      const Mat m = PlacementMatrix(want[n]);
      ASSERT_EQ(drawn[n].size(), 3u) << "instance " << n;
      for (const Vec3& corner : kCorners) {
        const Vec3 p = Apply(m, corner);
        bool found = false;
        for (const Vec3& got : drawn[n])
          found = found || (std::abs(got[0] - p[0]) < 1e-3 && std::abs(got[1] - p[1]) < 1e-3 &&
                            std::abs(got[2] - p[2]) < 1e-3);
        EXPECT_TRUE(found) << "instance " << n << ": no corner at (" << p[0] << ", " << p[1] << ", "
                           << p[2] << ")";
      }
    }
  }
};

// Turns about different axes do not commute, and a scale or a move on either side of a turn
// lands elsewhere, so every row fails under any other order of the steps.
TEST_F(SceneInstancesTest, AnInstanceMovesThenTurnsAboutXYAndZThenScales) {
  struct Case {
    const char* name;
    Placement placement;
  };
  const Case cases[] = {
      {"about X, then Y", {{0, 0, 0}, {90, 90, 0}, {1, 1, 1}}},
      {"about Y, then Z", {{0, 0, 0}, {0, 90, 90}, {1, 1, 1}}},
      {"about X, then Z", {{0, 0, 0}, {90, 0, 90}, {1, 1, 1}}},
      {"scaled before it turns", {{0, 0, 0}, {0, 0, 90}, {2, 1, 1}}},
      {"moved after it turns", {{1, 0, 0}, {0, 0, 90}, {1, 1, 1}}},
      {"all nine values", {{1, -2, 0.5}, {30, 45, 60}, {2, 0.5, 1.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(scene_, 0, sizeof *scene_);
    Object(0, kObjectKindModel, Triangle(), ColourMaterial(kRed));
    SetTransform(0, c.placement);
    ExpectPlacements(DrawnTriangles(0), {c.placement});
  }
}

// Each transform column of object i is a curve where bit 0x80 >> (i mod 8) of byte i / 8 of its
// set says so, evaluated at the object time (scene time 40 plus the offset 10). Rows spread the
// objects over every bit position and over bytes far apart.
TEST_F(SceneInstancesTest, TransformValuesFollowTheirCurvesAtTheObjectTime) {
  const Placement base = {{0.25, -0.5, 0.125}, {10, 20, 30}, {1, 1, 1}};
  struct Case {
    const char* name;
    uint32_t object;
    uint32_t column;  // kScenePositionX ... kSceneScaleZ; kSceneTransformCount: none
    float slope;      // of the column's curve
    double value;     // the curve at time 50
  };
  const Case cases[] = {
      {"position x of object 0 (byte 0, 0x80)", 0, kScenePositionX, 1.0f / 64, 50.0 / 64},
      {"position y of object 9 (byte 1, 0x40)", 9, kScenePositionY, 1.0f / 64, 50.0 / 64},
      {"position z of object 18 (byte 2, 0x20)", 18, kScenePositionZ, 1.0f / 64, 50.0 / 64},
      {"rotation x of object 27 (byte 3, 0x10)", 27, kSceneRotationX, 1.0f, 50.0},
      {"rotation y of object 36 (byte 4, 0x08)", 36, kSceneRotationY, 1.0f, 50.0},
      {"rotation z of object 45 (byte 5, 0x04)", 45, kSceneRotationZ, 1.0f, 50.0},
      {"scale x of object 54 (byte 6, 0x02)", 54, kSceneScaleX, 1.0f / 32, 50.0 / 32},
      {"scale y of object 63 (byte 7, 0x01)", 63, kSceneScaleY, 1.0f / 32, 50.0 / 32},
      {"scale z of object 511 (byte 63, 0x01)", 511, kSceneScaleZ, 1.0f / 32, 50.0 / 32},
      {"constants beside the bits of other objects", 12, kSceneTransformCount, 0.0f, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(scene_, 0, sizeof *scene_);
    // Only object i has a mesh: the objects before it are skipped.
    Object(c.object, kObjectKindModel, Triangle(), ColourMaterial(kRed));
    SetTransform(c.object, base);
    scene_->timeOffset[c.object] = 10.0f;
    Placement want = base;
    if (c.column < kSceneTransformCount) {
      Transform(c.object, c.column, 0.0f);
      scene_->transform[c.column].slots[c.object] = LinearCurve(c.slope);
      scene_->transform[c.column].curveBits[c.object / 8] |= 0x80 >> (c.object % 8);
      Vec3* field = c.column < kSceneRotationX ? &want.position
                    : c.column < kSceneScaleX  ? &want.rotation
                                               : &want.scale;
      (*field)[c.column % 3] = c.value;
    } else {
      // Every other object's bit of the same byte set, in every column.
      for (SceneParamColumn& column : scene_->transform)
        column.curveBits[c.object / 8] = static_cast<uint8_t>(~(0x80 >> (c.object % 8)));
    }
    ExpectPlacements(DrawnTriangles(40), {want});
  }
}

// A manipulator's parameter j is a curve where bit 0x80 >> (j mod 8) of byte j / 8 of its curve
// bits says so, evaluated at the object time (scene time 40 plus the offset 8: the curve reads
// 3 there, and 2.5 at the scene time).
TEST_F(SceneInstancesTest, ManipulatorParametersFollowTheirCurvesAtTheObjectTime) {
  struct Case {
    const char* name;
    uint32_t kind;
    std::vector<float> params;  // the constants; parameter `curved` is replaced by the curve
    uint32_t curved;
    std::vector<Placement> want;
  };
  // The model of the "Model placer" rows: two vertices, all a placed model gives.
  Mesh* modelMesh;
  const uint32_t model = PoolAdd(pools_.meshes, &modelMesh);
  modelMesh->vertexCount = 2;
  modelMesh->positions = Own<float>(6);
  const float modelVertices[6] = {0, 0, 0.5f, 1, 0, 1};
  memcpy(modelMesh->positions, modelVertices, sizeof modelVertices);
  const Case cases[] = {
      {"X Multiplier, X number (parameter 0)",
       kManipulatorXMultiplier,
       {0, 1.5f, 0, 0, 0, 0, 0, 0, 0, 0},
       0,
       {{{0, 0, 0}}, {{1.5, 0, 0}}, {{3, 0, 0}}}},
      {"X Multiplier, position y step (parameter 2)",
       kManipulatorXMultiplier,
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       2,
       {{{0, 0, 0}}, {{0, 3, 0}}}},
      {"X Multiplier, rotate z step (parameter 6)",
       kManipulatorXMultiplier,
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       6,
       {{}, {{0, 0, 0}, {0, 0, 3}}}},
      {"X Multiplier, scale x step (parameter 7, the last bit of byte 0)",
       kManipulatorXMultiplier,
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       7,
       {{}, {{0, 0, 0}, {0, 0, 0}, {4, 1, 1}}}},
      {"X Multiplier, scale z step (parameter 9, byte 1)",
       kManipulatorXMultiplier,
       {2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       9,
       {{}, {{0, 0, 0}, {0, 0, 0}, {1, 1, 4}}}},
      {"XYZ Multiplier, Y number (parameter 1)",
       kManipulatorXyzMultiplier,
       {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       1,
       {{{0, 0, 0}}, {{0, 1, 0}}, {{0, 2, 0}}}},
      {"XYZ Multiplier, scale z step (parameter 11, byte 1)",
       kManipulatorXyzMultiplier,
       {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       11,
       {{}, {{0, 0, 0}, {0, 0, 0}, {1, 1, 4}}}},
      {"Model placer, position x (parameter 0)",
       kManipulatorModelPlacer,
       {0, 0, 0, 0, 0, 0, 1, 1, 1},
       0,
       {{{3, 0, 0.5}}, {{4, 0, 1}}}},
      {"Model placer, scale z (parameter 8, byte 1)",
       kManipulatorModelPlacer,
       {0, 0, 0, 0, 0, 0, 1, 1, 0},
       8,
       {{{0, 0, 1.5}}, {{1, 0, 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memset(scene_, 0, sizeof *scene_);
    Object(0, kObjectKindModel, Triangle(), ColourMaterial(kRed));
    scene_->timeOffset[0] = 8.0f;
    Manipulator& m = AddManipulator(scene_, 0, c.kind, c.params);
    if (c.kind == kManipulatorModelPlacer) m.modelId = model;
    m.params[c.curved] = LinearCurve(1.0f / 16);
    m.curveBits[c.curved / 8] |= 0x80 >> (c.curved % 8);
    ExpectPlacements(DrawnTriangles(40), c.want);
  }
}

// A "Model placer" whose model is a generated mesh animates it at the object time before it
// places the copies. The model is a spiral disc whose second parameter is the time: vertex k sits
// at (c1 (p1 + c1 + k), c2 (k + p1 + c2), 0) with c1 = cos 0 and c2 the cosine table's entry
// 4096 + 1023, and vertex 0 at the origin.
TEST_F(SceneInstancesTest, ModelPlacerAnimatesAGeneratedModelAtTheObjectTime) {
  const float c1 = static_cast<float>(std::cos(4096 * 3.14159265 / 2048));
  const float c2 = static_cast<float>(std::cos((4096 + 1023) * 3.14159265 / 2048));
  const uint32_t disc = GenmeshMake(kGenmeshSpiralDisc, 0, LinearCurve(1.0f));
  Object(0, kObjectKindModel, Triangle(), ColourMaterial(kRed));
  scene_->timeOffset[0] = 7.0f;
  const float s = 1.0f / 64;  // the placer's scale, so the 256 copies stay in view
  Manipulator& m = AddManipulator(scene_, 0, kManipulatorModelPlacer, {0, 0, 0, 0, 0, 0, s, s, s});
  m.modelId = disc;
  m.modelIsGenmesh = 1;
  const std::vector<std::vector<Vec3>> drawn = DrawnTriangles(20);
  const double p1 = 27;  // the object time
  std::vector<Placement> want(kSpiralDiscVertices);
  for (uint32_t k = 1; k < kSpiralDiscVertices; ++k)
    want[k].position = {s * c1 * (p1 + c1 + k), s * c2 * (k + p1 + c2), 0};
  ExpectPlacements(drawn, want);
}

}  // namespace
