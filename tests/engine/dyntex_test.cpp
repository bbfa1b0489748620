#include "engine/dyntex.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/curve.h"
#include "engine/id_pool.h"
#include "support/gl_fixture.h"

namespace {

// ---- Independent per-pixel formulations of each kind, written straight from the rules. ----

// Cosine of a signed step count; C++ % truncates toward zero, so negative counts read the first
// turn of the table.
float Cos(int k) { return CosTable[4096 + k % 4096]; }
float CosU(uint32_t k) { return CosTable[4096 + k % 4096u]; }

std::vector<uint8_t> TestPatternReference(uint32_t size, int bytes, float p0, float p1) {
  uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(p0 + p1));
  std::vector<uint8_t> image;
  for (uint32_t r = 0; r < size; ++r) {
    for (uint32_t c = 0; c < size; ++c) {
      if (bytes == 3) {
        image.push_back(static_cast<uint8_t>((r + t) % 255));
        image.push_back(static_cast<uint8_t>((c + t) % 255));
      }
      image.push_back(static_cast<uint8_t>((r + c + t) % 255));
    }
  }
  return image;
}

std::vector<uint8_t> NormalmapReference(uint32_t size, float p0, int* negativeSums) {
  uint32_t t = static_cast<uint32_t>(static_cast<int>(p0));
  std::vector<uint8_t> image;
  *negativeSums = 0;
  for (uint32_t r = 0; r < size; ++r) {
    for (uint32_t c = 0; c < size; ++c) {
      float redSum = CosU(10 * t + 10 * r) + CosU(10 * c + t);
      float greenSum = CosU(t + 1000 + r) + CosU(10 * t + 10000 + 10 * c);
      if (redSum < 0) ++*negativeSums;
      image.push_back(static_cast<uint8_t>(static_cast<int>(255.0f * redSum)));
      image.push_back(static_cast<uint8_t>(static_cast<int>(255.0f * greenSum)));
      image.push_back(255);
    }
  }
  return image;
}

// A real rounded to f32 through a volatile store: the compiler must write the 32-bit value and
// read it back, so no optimisation can fold the rounding away (a plain cast next to another one
// loses it to GCC 12's vectorizer), and the reference stays exact at -O3.
float F32(double value) {
  volatile float stored = static_cast<float>(value);
  return stored;
}

// Both plasmas: per-frame values rounded to float from double expressions (s enters the sines and
// cosines in double precision), then every pixel computed from scratch in floats. With
// roundModulators false, m1 and m2 keep their double value: the slip the rounding guards against.
std::vector<uint8_t> PlasmaReference(uint32_t kind, uint32_t size, int bytes, float p0,
                                     bool roundModulators = true) {
  const double K = 651.8986469;
  const float* P = kPlasmaConstants;
  float s = p0 * 0.5f;
  double c1 = std::cos(0.11 * s);
  double m1, m2;
  float fx, fy;
  float g = 0, m11 = 0, m12 = 0, m22 = 0, A = 0, S = 0, C = 0, D = 0;
  if (kind == 1) {
    g = F32(std::sin(0.1 * s) + 1.88);
    float phi = F32(0.01 * s);
    m11 = F32(g * std::cos(double{phi}));
    m12 = F32(g * std::sin(double{phi}));
    m22 = F32(g * (1 - std::cos(double{phi})));
    m1 = std::cos(0.13 * s + 6.0);
    m2 = std::cos(0.17 * s + 8.0);
    fx = F32(K * (0.2 * c1 + 0.8) / 50.26544);
    fy = F32(K * (0.3 * c1 + 0.7) / 67.0205866);
  } else {
    A = F32((std::sin(0.1 * s) + 1.88) * 20);
    float theta = F32(0.15 * s);
    S = std::sin(theta);  // the float overloads
    C = std::cos(theta);
    D = F32(1 - std::cos(double{theta}));
    m1 = std::cos(0.13 * s) + 6.0;
    m2 = std::cos(0.17 * s) + 8.0;
    fx = F32(K * (0.0024543671875 * c1 + 0.00981746875));
    fy = F32(K * (0.0027611630859375 * c1 + 0.0064427138671875));
  }
  if (roundModulators) {
    m1 = F32(m1);
    m2 = F32(m2);
  }
  float a[6], b[6];
  for (int i = 0; i < 6; ++i) {
    double m = i % 2 ? m2 : m1;
    a[i] = F32(K * P[i] * ((1 - double{P[12 + i]}) + double{P[12 + i]} * m));
    b[i] = F32(K * P[6 + i] * s);
  }
  std::vector<uint8_t> image;
  for (uint32_t r = 0; r < size; ++r) {
    for (uint32_t c = 0; c < size; ++c) {
      float fr = static_cast<float>(r), fc = static_cast<float>(c);
      float X, Y;
      if (kind == 1) {
        float V = 63.0f * (1.0f - Cos(static_cast<int>(fr * fx))) + 0.08f * s;
        float U = 63.0f * (1.0f - Cos(static_cast<int>(fc * fy))) + 0.06f * s;
        X = m11 * U + m12 * V;
        Y = m12 * U + m22 * V;
      } else {
        X = 63.0f * A * (1.0f - Cos(static_cast<int>((fr * S + fc * C) * fx))) + 0.08f * s * A;
        Y = 63.0f * A * (1.0f - Cos(static_cast<int>((fr * D + fc * S) * fy))) + 0.06f * s * A;
      }
      for (int k = 0; k < bytes; ++k) {
        float first = Cos(static_cast<int>(a[2 * k] * X + b[2 * k]));
        float second = Cos(static_cast<int>(a[2 * k + 1] * Y + b[2 * k + 1]));
        image.push_back(static_cast<uint8_t>(static_cast<int>(63.0f * (first + 1) * (second + 1))));
      }
    }
  }
  return image;
}

// "Amoba" from srand(5): the seeded dots, then for every step whose integer part differs from the
// last one, (size * size) / 8 tries that copy a bright enough pixel onto its four neighbours.
// Returns the image after each step.
std::vector<std::vector<uint8_t>> AmobaReference(uint32_t size, int bytes,
                                                 const std::vector<float>& steps) {
  // 2^-31 with glibc's RAND_MAX; 1/32767 on Windows, where a factor of 1.0 can occur.
  const float f = 1.0f / static_cast<float>(RAND_MAX);
  auto q = [f] { return static_cast<float>(rand()) * f; };
  uint32_t n = size * size;
  std::vector<uint8_t> image(n * bytes, 0);
  // A dot drawn at the factor 1.0 lands on the last pixel.
  auto pixel = [n](float factor) { return std::min(static_cast<uint32_t>(factor * n), n - 1); };
  srand(5);
  for (uint32_t dot = 0; dot < n / 400; ++dot) {
    if (bytes == 3) {
      uint32_t i = pixel(q());
      for (int k = 0; k < 3; ++k)
        image[3 * i + k] = static_cast<uint8_t>(static_cast<int>(q() * 256));
    } else {
      float x = q(), y = q();
      image[pixel(x)] = static_cast<uint8_t>(static_cast<int>(y * 192 + 64));
    }
  }
  std::vector<std::vector<uint8_t>> frames;
  int last = 0;
  for (float step : steps) {
    if (static_cast<int>(step) != last) {
      last = static_cast<int>(step);
      for (uint32_t tries = 0; tries < n / 8; ++tries) {
        uint32_t r = static_cast<uint32_t>(static_cast<float>(size - 3) * q() + 1);
        uint32_t c = static_cast<uint32_t>(static_cast<float>(size - 3) * q() + 1);
        uint32_t around[4][2] = {{r, c + 1}, {r + 1, c}, {r, c - 1}, {r - 1, c}};
        const uint8_t* centre = &image[(r * size + c) * bytes];
        int sum = 0;
        for (int k = 0; k < bytes; ++k) sum += centre[k];
        if (sum <= (bytes == 3 ? 32 : 64)) continue;
        for (auto& rc : around) {
          for (int k = 0; k < bytes; ++k) image[(rc[0] * size + rc[1]) * bytes + k] = centre[k];
        }
      }
    }
    frames.push_back(image);
  }
  return frames;
}

class DynTexRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitCosTable()); }

  static std::vector<uint8_t> Render(uint32_t kind, uint32_t size, uint8_t bits, float p0,
                                     float p1 = 0.0f, void** cell = nullptr) {
    std::vector<uint8_t> out(size * size * bits / 8, 0xAB);
    float params[2] = {p0, p1};
    DynTexRender(kind, size, size, bits, params, cell, out.data());
    return out;
  }
};

TEST_F(DynTexRenderTest, TestPatternShiftsByTheTruncatedSum) {
  struct Case {
    const char* name;
    float p0, p1;
    uint32_t redOfRow0;  // (0 + t) mod 255
  } cases[] = {
      {"zero", 0.0f, 0.0f, 0},
      {"300.7", 300.0f, 0.7f, 45},
      {"toward zero, not down", -0.5f, 0.2f, 0},
      {"negative wraps unsigned", -3.7f, 0.0f, (4294967296u - 3u) % 255u},
      {"past 32 bits keeps the low bits", 5e9f, 0.0f,
       static_cast<uint32_t>(static_cast<int64_t>(5e9f)) % 255u},
  };
  for (const Case& c : cases) {
    for (uint8_t bits : {24, 8}) {
      std::vector<uint8_t> image = Render(0, 64, bits, c.p0, c.p1);
      EXPECT_EQ(image, TestPatternReference(64, bits / 8, c.p0, c.p1)) << c.name << " " << +bits;
      if (bits == 24) {
        EXPECT_EQ(image[0], c.redOfRow0) << c.name;
      }
    }
  }
  // 300 shifts red by 45: pixel (r, c) = ((r + 45) mod 255, ...), r = 220 wraps to 10.
  std::vector<uint8_t> big = Render(0, 256, 24, 300.7f);
  EXPECT_EQ(big[(220 * 256 + 3) * 3], 10);
}

TEST_F(DynTexRenderTest, NormalmapWrapsRedAndGreenUnderFullBlue) {
  for (float p0 : {0.0f, 7.9f, -13.2f, 250000.0f}) {
    int negativeSums = 0;
    std::vector<uint8_t> expected = NormalmapReference(128, p0, &negativeSums);
    EXPECT_EQ(Render(4, 128, 24, p0), expected) << p0;
    EXPECT_GT(negativeSums, 0) << "the case should reach the wrap-around";
  }
  // A sum of -0.4 truncates to -102, stored as the byte 154.
  EXPECT_EQ(static_cast<uint8_t>(static_cast<int>(255.0f * -0.4f)), 154);
}

TEST_F(DynTexRenderTest, KindsWithoutAPatternGiveBlack) {
  struct Case {
    uint32_t kind;
    uint8_t bits;
  } cases[] = {{4, 8}, {5, 24}, {5, 8}, {255, 24}, {0xFFFFFFFFu, 8}, {0, 16}, {1, 32}};
  for (const Case& c : cases) {
    std::vector<uint8_t> image = Render(c.kind, 64, c.bits, 3.0f, 4.0f);
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0)) << c.kind << " " << +c.bits;
  }
}

TEST_F(DynTexRenderTest, PlasmasMatchThePixelRule) {
  for (uint32_t kind : {1u, 3u}) {
    for (float p0 : {0.0f, 1.0f, 37.5f, -12.25f, 1234.567f, 100000.0f}) {
      std::vector<uint8_t> rgb = Render(kind, 64, 24, p0);
      EXPECT_EQ(rgb, PlasmaReference(kind, 64, 3, p0)) << "kind " << kind << " p0 " << p0;
      // One byte per pixel stores the red channel of the same pixel.
      std::vector<uint8_t> grey = Render(kind, 64, 8, p0);
      ASSERT_EQ(grey.size() * 3, rgb.size());
      for (size_t i = 0; i < grey.size(); ++i) ASSERT_EQ(grey[i], rgb[3 * i]) << i;
      for (uint8_t v : rgb) ASSERT_LE(v, 252);
    }
  }
  // A one-ulp slip in any rounding point moves a truncation now and then; a sweep of parameter
  // values finds it.
  for (uint32_t kind : {1u, 3u}) {
    for (int i = 0; i < 200; ++i) {
      float p0 = static_cast<float>(i) * 13.37f - 300.0f;
      ASSERT_EQ(Render(kind, 64, 24, p0), PlasmaReference(kind, 64, 3, p0))
          << "kind " << kind << " p0 " << p0;
    }
  }
  // Sizes that are no multiple of the eight pixels done at once, down to one pixel.
  for (uint32_t kind : {1u, 3u}) {
    for (uint32_t size : {67u, 13u, 1u}) {
      EXPECT_EQ(Render(kind, size, 24, 9.75f), PlasmaReference(kind, size, 3, 9.75f)) << size;
      EXPECT_EQ(Render(kind, size, 8, 9.75f), PlasmaReference(kind, size, 1, 9.75f)) << size;
    }
  }
  // The largest size, whose column terms cover the full row.
  EXPECT_EQ(Render(1, 512, 24, 55.5f), PlasmaReference(1, 512, 3, 55.5f));
  EXPECT_EQ(Render(3, 512, 24, 55.5f), PlasmaReference(3, 512, 3, 55.5f));
}

// Steps at which blue depends on m1 and m2 being rounded to f32 before the modulation: a build
// that widens them unrounded gets blue wrong by 1 to 3 levels here, and only here among these.
TEST_F(DynTexRenderTest, PlasmaBlueUsesRoundedModulators) {
  struct Case {
    const char* name;
    uint32_t kind;
    float p0;
  } cases[] = {
      {"Effect 1 at 2548.79", 1, 2548.79f},     {"Effect 1 at 2811.03", 1, 2811.03f},
      {"Effect 1 at 67493.816", 1, 67493.816f}, {"Rotate at 777.25", 3, 777.25f},
      {"Rotate at 65535", 3, 65535.0f},         {"Rotate at 1e6", 3, 1e6f},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> expected = PlasmaReference(c.kind, 64, 3, c.p0);
    ASSERT_NE(expected, PlasmaReference(c.kind, 64, 3, c.p0, false))
        << c.name << ": the step should be one where the rounding shows";
    std::vector<uint8_t> image = Render(c.kind, 64, 24, c.p0);
    for (size_t i = 0; i < image.size(); ++i)
      ASSERT_EQ(image[i], expected[i]) << c.name << ", pixel " << i / 3 << ", channel " << i % 3;
  }
}

class AmobaTest : public DynTexRenderTest {
 protected:
  void TearDown() override { DynTexStateFree(2, size, size, bits, &cell); }
  void Create(uint32_t newSize, uint8_t newBits) {
    size = newSize;
    bits = newBits;
    ASSERT_TRUE(DynTexStateCreate(2, size, size, bits, &cell));
    ASSERT_NE(cell, nullptr);
  }
  uint32_t size = 0;
  uint8_t bits = 24;
  void* cell = nullptr;
};

TEST_F(AmobaTest, DotsSpreadOnceForEveryNewIntegerStep) {
  for (uint8_t depth : {24, 8}) {
    // 0 and -0.5 keep step 0; 3.1 and 3.9 share step 3; the others are new steps.
    std::vector<float> steps = {0.0f, -0.5f, 1.0f, 3.1f, 3.9f, 4.0f, -2.0f};
    for (int more = 5; more < 40; ++more) steps.push_back(static_cast<float>(more));
    std::vector<std::vector<uint8_t>> expected = AmobaReference(64, depth / 8, steps);
    ASSERT_NE(expected.front(), expected.back()) << "the dots should have spread";
    Create(64, depth);
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(Render(2, 64, depth, steps[i], 0.0f, &cell), expected[i])
          << "bits " << +depth << " step " << steps[i];
    }
    DynTexStateFree(2, 64, 64, depth, &cell);
    EXPECT_EQ(cell, nullptr);
  }
}

TEST_F(AmobaTest, CreationSeedsTenDotsAt64) {
  Create(64, 24);
  const uint8_t* image = static_cast<AmobaState*>(cell)->image;
  EXPECT_EQ(static_cast<AmobaState*>(cell)->lastStep, 0.0f);
  int lit = 0;
  for (int i = 0; i < 64 * 64; ++i)
    lit += (image[3 * i] | image[3 * i + 1] | image[3 * i + 2]) != 0;
  EXPECT_LE(lit, 10);
  EXPECT_GE(lit, 9);  // two dots may land on one pixel
}

TEST_F(AmobaTest, GreyDotsLieIn64To255) {
  Create(512, 8);
  const uint8_t* image = static_cast<AmobaState*>(cell)->image;
  int dots = 0;
  for (int i = 0; i < 512 * 512; ++i) {
    if (!image[i]) continue;
    ++dots;
    EXPECT_GE(image[i], 64);
  }
  EXPECT_GT(dots, 600);
  EXPECT_LE(dots, 512 * 512 / 400);
}

TEST_F(AmobaTest, AnUnchangedStepCallsRandNot) {
  Create(64, 24);
  std::vector<uint8_t> first = Render(2, 64, 24, 3.1f, 0.0f, &cell);
  srand(77);
  std::vector<uint8_t> second = Render(2, 64, 24, 3.9f, 0.0f, &cell);
  int next = rand();
  srand(77);
  EXPECT_EQ(rand(), next);
  EXPECT_EQ(first, second);
}

TEST_F(AmobaTest, TinyImagesAndMissingStateStayInBounds) {
  for (uint32_t tiny : {1u, 2u, 3u}) {
    void* tinyCell = nullptr;
    ASSERT_TRUE(DynTexStateCreate(2, tiny, tiny, 24, &tinyCell));
    for (float step : {1.0f, 2.0f}) Render(2, tiny, 24, step, 0.0f, &tinyCell);
    DynTexStateFree(2, tiny, tiny, 24, &tinyCell);
  }
  void* empty = nullptr;
  EXPECT_EQ(Render(2, 64, 24, 5.0f, 0.0f, &empty), std::vector<uint8_t>(64 * 64 * 3, 0));
  EXPECT_EQ(Render(2, 64, 24, 5.0f, 0.0f, nullptr), std::vector<uint8_t>(64 * 64 * 3, 0));
}

TEST(DynTexStateTest, OtherKindsStoreNothing) {
  int marker = 0;
  for (uint32_t kind : {0u, 1u, 3u, 4u, 5u}) {
    void* cell = &marker;
    EXPECT_TRUE(DynTexStateCreate(kind, 64, 64, 24, &cell));
    EXPECT_EQ(cell, &marker) << kind;
    DynTexStateFree(kind, 64, 64, 24, &cell);
    EXPECT_EQ(cell, &marker) << kind;
  }
}

TEST(DynTexInfoTest, ParameterCounts) {
  const uint8_t counts[kDynTexKinds] = {2, 1, 1, 1, 1};
  for (uint32_t kind = 0; kind < kDynTexKinds; ++kind) {
    EXPECT_EQ(kDynTexInfo[kind].paramCount, counts[kind]);
  }
  EXPECT_STREQ(kDynTexInfo[2].name, "Amoba");
  EXPECT_STREQ(kDynTexInfo[0].paramNames[1], "Test parameter2");
  EXPECT_EQ(kPlasmaConstants[17], 0.135f);
}

// ---- DynTexUpdate against a real OpenGL texture. ----

class DynTexUpdateTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(InitCosTable());
    textures = IdPoolCreate(sizeof(DynTex));
    curves = IdPoolCreate(sizeof(Curve));
  }
  void TearDown() override {
    if (!textures || !curves) return;
    for (uint32_t position = 1; position <= textures->count; ++position) {
      DynTex* d = static_cast<DynTex*>(IdPoolGetAt(position, textures));
      glDeleteTextures(1, &d->glTexture);
      if (d->pbo) glDeleteBuffersARB(1, &d->pbo);
      DynTexStateFree(d->kind, d->width, d->height, d->bitsPerPixel, d->state);
      free(d->state);
    }
    IdPoolDestroy(textures);
    IdPoolDestroy(curves);
  }

  // A curve a * time + b.
  uint32_t AddLinearCurve(float a, float b) {
    uint32_t id = IdPoolAdd(curves);
    Curve* curve = IdPoolGetAs<Curve>(id, curves);
    memset(curve, 0, sizeof *curve);
    curve->segmentCount = 1;
    curve->segmentTypes[0] = 1;
    curve->segmentLengths[0] = 100000;
    curve->segmentParams[0][0] = a;
    curve->segmentParams[0][1] = b;
    curve->cachedTime = 0xFFFFFFFFu;
    return id;
  }

  uint32_t AddTexture(uint32_t kind, uint32_t size, uint8_t bits, uint32_t curve0, uint32_t curve1,
                      bool withPbo) {
    uint32_t id = IdPoolAdd(textures);
    DynTex* d = IdPoolGetAs<DynTex>(id, textures);
    memset(d, 0, sizeof *d);
    d->kind = kind;
    d->width = d->height = size;
    d->bitsPerPixel = bits;
    d->paramCurves[0] = curve0;
    d->paramCurves[1] = curve1;
    d->lastUpdate = 65535;
    d->state = static_cast<void**>(calloc(1, sizeof(void*)));
    DynTexStateCreate(kind, size, size, bits, d->state);
    GLenum format = bits == 24 ? GL_RGB : GL_LUMINANCE;
    glGenTextures(1, &d->glTexture);
    glBindTexture(GL_TEXTURE_2D, d->glTexture);
    std::vector<uint8_t> grey(size * size * bits / 8, 77);
    glTexImage2D(GL_TEXTURE_2D, 0, bits == 24 ? 3 : 1, size, size, 0, format, GL_UNSIGNED_BYTE,
                 grey.data());
    if (withPbo) {
      glGenBuffersARB(1, &d->pbo);
      glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, d->pbo);
      glBufferDataARB(GL_PIXEL_UNPACK_BUFFER_ARB, grey.size(), nullptr, GL_STREAM_DRAW_ARB);
      glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
  }

  // The texture's level 0 as 3 or 1 bytes per pixel.
  std::vector<uint8_t> ReadBack(uint32_t id) {
    DynTex* d = IdPoolGetAs<DynTex>(id, textures);
    std::vector<uint8_t> rgba = ReadTextureRgba(d->glTexture, 0);
    std::vector<uint8_t> image;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      image.push_back(rgba[i]);
      if (d->bitsPerPixel == 24) {
        image.push_back(rgba[i + 1]);
        image.push_back(rgba[i + 2]);
      }
    }
    return image;
  }

  static GLint Binding(GLenum which) {
    GLint value = -1;
    glGetIntegerv(which, &value);
    return value;
  }

  IdPool* textures = nullptr;
  IdPool* curves = nullptr;
};

TEST_F(DynTexUpdateTest, ReplacesTheImageWithAndWithoutUnpackBuffer) {
  uint32_t p0 = AddLinearCurve(2.0f, 10.0f);  // 2 t + 10
  uint32_t p1 = AddLinearCurve(0.0f, 0.5f);   // 0.5
  for (uint8_t usePbo : {0, 1}) {
    for (uint8_t bits : {24, 8}) {
      uint32_t id = AddTexture(0, 64, bits, p0, p1, usePbo == 1);
      DynTexUpdate(id, textures, curves, 150, usePbo);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_EQ(Binding(GL_TEXTURE_BINDING_2D),
                static_cast<GLint>(IdPoolGetAs<DynTex>(id, textures)->glTexture));
      EXPECT_EQ(Binding(GL_PIXEL_UNPACK_BUFFER_BINDING_ARB), 0);
      EXPECT_EQ(ReadBack(id), TestPatternReference(64, bits / 8, 310.0f, 0.5f))
          << "pbo " << +usePbo << " bits " << +bits;
    }
  }
}

// A buffer that cannot be mapped (here: none was made) leaves the frame to client memory.
TEST_F(DynTexUpdateTest, UnmappableBufferFallsBackToClientMemory) {
  uint32_t p0 = AddLinearCurve(0.0f, 42.0f);
  uint32_t id = AddTexture(0, 64, 24, p0, 0, false);
  DynTexUpdate(id, textures, curves, 10, 1);
  while (glGetError() != GL_NO_ERROR) {
  }
  EXPECT_EQ(Binding(GL_PIXEL_UNPACK_BUFFER_BINDING_ARB), 0);
  EXPECT_EQ(ReadBack(id), TestPatternReference(64, 3, 42.0f, 0.0f));
}

TEST_F(DynTexUpdateTest, PlasmaAndNormalmapThroughTheUnpackBuffer) {
  uint32_t step = AddLinearCurve(0.25f, 0.0f);
  uint32_t plasma = AddTexture(3, 128, 8, step, 0, true);
  uint32_t normals = AddTexture(4, 64, 24, step, 0, true);
  DynTexUpdate(plasma, textures, curves, 4001, 1);
  DynTexUpdate(normals, textures, curves, 4001, 1);
  EXPECT_EQ(ReadBack(plasma), PlasmaReference(3, 128, 1, 1000.25f));
  int negativeSums;
  EXPECT_EQ(ReadBack(normals), NormalmapReference(64, 1000.25f, &negativeSums));
}

TEST_F(DynTexUpdateTest, ParameterCountAndMissingCurves) {
  uint32_t watched = AddLinearCurve(1.0f, 0.0f);
  // Kinds 1 to 4 evaluate one parameter: the curve in slot 1 keeps its cache.
  uint32_t one = AddTexture(1, 64, 24, 0, watched, false);
  DynTexUpdate(one, textures, curves, 300, 0);
  EXPECT_EQ(IdPoolGetAs<Curve>(watched, curves)->cachedTime, 0xFFFFFFFFu);
  EXPECT_EQ(ReadBack(one), PlasmaReference(1, 64, 3, 0.0f)) << "curve id 0 gives 0.0";
  // Kind 0 evaluates both; an id naming no curve gives 0.0.
  uint32_t two = AddTexture(0, 64, 24, 999, watched, false);
  DynTexUpdate(two, textures, curves, 300, 0);
  EXPECT_EQ(IdPoolGetAs<Curve>(watched, curves)->cachedTime, 300u);
  EXPECT_EQ(ReadBack(two), TestPatternReference(64, 3, 0.0f, 300.0f));
  // An id naming no texture changes nothing.
  glBindTexture(GL_TEXTURE_2D, 0);
  DynTexUpdate(4000, textures, curves, 300, 1);
  EXPECT_EQ(Binding(GL_TEXTURE_BINDING_2D), 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DynTexUpdateTest, AmobaGrowsThroughTheUnpackBuffer) {
  uint32_t step = AddLinearCurve(1.0f, 0.0f);
  std::vector<std::vector<uint8_t>> expected = AmobaReference(64, 3, {2.0f, 2.5f, 7.0f});
  uint32_t id = AddTexture(2, 64, 24, step, 0, true);
  DynTexUpdate(id, textures, curves, 2, 1);
  EXPECT_EQ(ReadBack(id), expected[0]);
  DynTexUpdate(id, textures, curves, 7, 1);
  EXPECT_EQ(ReadBack(id), expected[2]);
}

}  // namespace
