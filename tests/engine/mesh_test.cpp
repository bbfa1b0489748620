/*
 * Checks the generated meshes and the normal and index helpers against rules written out in the
 * tests themselves. MadeGenmesh builds one mesh through GenmeshCreate into a cell and a Mesh,
 * drives it with GenmeshAnimate and frees both on destruction. GenmeshTest builds the cosine table
 * first, because the rain, wave and disc animations read it, and TableCos reads it the same way to
 * predict positions. GenmeshUpdate is driven through id pools of curves and meshes.
 * MeshComputeNormals is driven through TestMesh, which points a zeroed Mesh at vectors it owns.
 */
#include "engine/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/curve.h"
#include "engine/id_pool.h"

namespace {

// The cosine table entry that an angle in radians reads, by the table's rule written out: steps of
// 1/4096 turn truncated toward zero, then the remainder with the sign of the step count.
float TableCos(double radians) {
  // Converts radians into whole table steps, truncating toward zero: 1.0 gives 651 steps and
  // -0.001 gives 0.
  long long steps = static_cast<long long>(radians * 651.8986469);
  // Index 4096 is angle zero and negative step counts lie below it: 651 steps reads entry 4747,
  // -651 reads 3445, and a whole turn of 4096 steps wraps back to entry 4096.
  long long entry = steps >= 0 ? 4096 + steps % 4096 : 4096 - (-steps) % 4096;
  return CosTable[entry];
}

// One generated mesh made as the loader makes it: a cell, then GenmeshCreate.
struct MadeGenmesh {
  explicit MadeGenmesh(uint32_t kind) : kind(kind) {
    // A non-zero fill pattern, so the checks on the mesh see only the fields GenmeshCreate itself
    // writes; the unknown-kind test relies on it to show an all-zero mesh.
    memset(&mesh, 0xCD, sizeof mesh);
    // The result is kept rather than asserted, so each test can check a failed or empty creation
    // itself.
    ok = GenmeshCreate(kind, &cell, &mesh);
  }
  // Frees through the same kind and cell that creation used, so the cell and the mesh arrays are
  // released together.
  ~MadeGenmesh() { GenmeshFree(kind, &cell, &mesh); }
  void Animate(float p0, float p1 = 0.0f) {
    float params[2] = {p0, p1};
    GenmeshAnimate(kind, params, &cell, &mesh);
  }
  // The cell's type depends on the kind, so each cast means something only for a rain grid or a
  // wave grid respectively.
  RainGridState* rain() const { return static_cast<RainGridState*>(cell); }
  WaveGridState* wave() const { return static_cast<WaveGridState*>(cell); }
  // Copies three floats per vertex, so a later comparison is against a snapshot and not the live
  // array.
  std::vector<float> Positions() const {
    return std::vector<float>(mesh.positions, mesh.positions + 3 * mesh.vertexCount);
  }
  std::vector<float> Normals() const {
    return std::vector<float>(mesh.normals, mesh.normals + 3 * mesh.vertexCount);
  }

  uint32_t kind;
  // Filled by GenmeshCreate; it stays null for kinds without per-mesh state, as the disc and
  // unknown-kind tests check.
  void* cell = nullptr;
  Mesh mesh;
  bool ok = false;
};

class GenmeshTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitCosTable()); }
};

// Creation -------------------------------------------------------------------------------------

TEST_F(GenmeshTest, GridsAreFlatThirtyByThirtySurfaces) {
  // Both grid kinds share the same layout at creation; their cell states differ and are checked
  // after the loop.
  for (uint32_t kind : {kGenmeshRainGrid, kGenmeshWaveGrid}) {
    MadeGenmesh g(kind);
    ASSERT_TRUE(g.ok);
    const Mesh& m = g.mesh;
    EXPECT_EQ(m.blob, nullptr);
    // 900 vertices form a 30 by 30 grid; 29 x 29 cells with two triangles of three indices each
    // give 5046.
    EXPECT_EQ(m.vertexCount, 900u);
    EXPECT_EQ(m.indexCount, 5046u);
    EXPECT_EQ(m.texCoordSetCount, 2);
    EXPECT_EQ(m.texCoords[2], nullptr);
    EXPECT_EQ(m.texCoords[3], nullptr);
    // OR-ing the five buffer names gives 0 only when every one is 0, so no GL buffer exists yet.
    EXPECT_EQ(m.positionVbo | m.normalVbo | m.indexVbo | m.texCoordVbos[0] | m.texCoordVbos[1], 0u);
    for (int r = 0; r < 30; ++r) {
      for (int c = 0; c < 30; ++c) {
        int v = r * 30 + c;
        // Vertex v = r * 30 + c lies at x = r, z = c on the y = 0 plane; texture coordinates
        // divide by 30, so row 29 reaches 29/30, not 1.
        EXPECT_EQ(m.positions[3 * v], r);
        EXPECT_EQ(m.positions[3 * v + 1], 0.0f);
        EXPECT_EQ(m.positions[3 * v + 2], c);
        for (int set = 0; set < 2; ++set) {
          EXPECT_FLOAT_EQ(m.texCoords[set][2 * v], r / 30.0);
          EXPECT_FLOAT_EQ(m.texCoords[set][2 * v + 1], c / 30.0);
        }
      }
    }
    // Cells by their upper corner A: first every (A, A + 1, A + 31), then every (A, A + 31, A +
    // 30).
    std::vector<uint32_t> expected;
    // For r = 0, c = 0 the cell's triangles are (0, 1, 31) and (0, 31, 30); every first-half
    // triangle comes before any second-half one.
    for (int half = 0; half < 2; ++half) {
      for (uint32_t r = 0; r < 29; ++r) {
        for (uint32_t c = 0; c < 29; ++c) {
          uint32_t a = r * 30 + c;
          std::vector<uint32_t> tri = half == 0 ? std::vector<uint32_t>{a, a + 1, a + 31}
                                                : std::vector<uint32_t>{a, a + 31, a + 30};
          expected.insert(expected.end(), tri.begin(), tri.end());
        }
      }
    }
    EXPECT_EQ(std::vector<uint32_t>(m.indices, m.indices + m.indexCount), expected);
    // Normals stay zero until an animation computes them; 2700 is 900 vertices times three.
    EXPECT_EQ(g.Normals(), std::vector<float>(2700, 0.0f));
  }
  MadeGenmesh rain(kGenmeshRainGrid);
  EXPECT_EQ(rain.rain()->step, 0);
  for (int i = 0; i < 900; ++i) {
    // All three height arrays start at zero, so the first animation blends flat heights.
    ASSERT_EQ(rain.rain()->older[i] | rain.rain()->previous[i] | rain.rain()->current[i], 0);
  }
  MadeGenmesh wave(kGenmeshWaveGrid);
  // lastParam starts at -1, so an animation at -1 is within the change threshold and moves
  // nothing, as WaveGridFollowsItsParameter checks.
  EXPECT_EQ(wave.wave()->lastParam, -1.0f);
}

TEST_F(GenmeshTest, SpiralDiscIsAFanAtTheOrigin) {
  MadeGenmesh g(kGenmeshSpiralDisc);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.cell, nullptr);
  // Vertex 0 is the centre and 255 rim vertices follow; 255 triangles of three indices give 765.
  EXPECT_EQ(g.mesh.vertexCount, 256u);
  EXPECT_EQ(g.mesh.indexCount, 765u);
  EXPECT_EQ(g.mesh.texCoordSetCount, 0);
  // Positions stay zero until the first animation; 768 is 256 vertices times three.
  EXPECT_EQ(g.Positions(), std::vector<float>(768, 0.0f));
  // No coordinates of its own, but a defined set for a textured pass to read.
  ASSERT_NE(g.mesh.texCoords[0], nullptr);
  EXPECT_EQ(std::vector<float>(g.mesh.texCoords[0], g.mesh.texCoords[0] + 512),
            std::vector<float>(512, 0.0f));
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k <= 255; ++k) {
    // Triangle k is (0, k, k + 1), except the last, which closes the fan back onto rim vertex 1 as
    // (0, 255, 1).
    expected.insert(expected.end(), {0u, k, k == 255 ? 1u : k + 1});
  }
  EXPECT_EQ(std::vector<uint32_t>(g.mesh.indices, g.mesh.indices + 765), expected);
}

TEST_F(GenmeshTest, UnknownKindIsAnEmptyMeshThatNeverChanges) {
  // Kind 3 is handled as an unknown kind: creation still succeeds, with no cell.
  MadeGenmesh g(3);
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(g.cell, nullptr);
  Mesh empty;
  memset(&empty, 0, sizeof empty);
  // Compared byte for byte with a zeroed Mesh, which shows creation overwrote the 0xCD fill
  // everywhere.
  EXPECT_EQ(memcmp(&g.mesh, &empty, sizeof empty), 0);
  // Animating an unknown kind must leave every byte of the mesh untouched.
  g.Animate(5.0f, 5.0f);
  EXPECT_EQ(memcmp(&g.mesh, &empty, sizeof empty), 0);
}

// RainGrid -------------------------------------------------------------------------------------

TEST_F(GenmeshTest, RainGridStepsWhenItsParameterPassesAWholeNumber) {
  MadeGenmesh g(kGenmeshRainGrid);
  struct Case {
    float p;
    int32_t step;
    bool simulates;
  };
  // A step happens only when the parameter reaches the next whole number: 1.0 steps from 0 to 1,
  // 1.7 stays at 1, 2.2 steps to 2. A simulation shows as a new current pointer, because stepping
  // rotates the three arrays.
  const Case cases[] = {{0.0f, 0, false}, {0.5f, 0, false}, {1.0f, 1, true},
                        {1.7f, 1, false}, {2.2f, 2, true},  {2.9f, 2, false}};
  for (const Case& c : cases) {
    int32_t* currentBefore = g.rain()->current;
    g.Animate(c.p);
    EXPECT_EQ(g.rain()->step, c.step) << c.p;
    EXPECT_EQ(g.rain()->current != currentBefore, c.simulates) << c.p;
  }
}

TEST_F(GenmeshTest, RainGridBlendFactorAndResynchronisation) {
  struct Case {
    const char* name;
    int32_t stepBefore;
    float p;
    int32_t stepAfter;
    double f;
  };
  // f is the parameter's part above its floor, whatever step is kept: -1.5 and -2.5 give 0.5, 10.4
  // gives about 0.4, -2.0 gives 0.
  const Case cases[] = {
      {"half way", 0, 0.5f, 0, 0.5},
      {"jump ahead without simulating", 3, 10.4f, 10, double{10.4f} - 10},
      {"backwards, not far enough", 0, -1.5f, 0, 0.5},
      {"backwards by two", 0, -2.0f, -2, 0.0},
      {"backwards past two", 0, -2.5f, -2, 0.5},
      {"behind by one and a half", 5, 3.5f, 5, 0.5},
      {"just short of the next step", 7, 7.99f, 7, double{7.99f} - 7},
  };
  for (const Case& c : cases) {
    MadeGenmesh g(kGenmeshRainGrid);
    RainGridState* s = g.rain();
    s->step = c.stepBefore;
    // Heights 0, 0, 10 make every vertex's y the blend factor itself.
    for (int i = 0; i < 900; ++i) s->current[i] = 10;
    // The pointers are saved so the check below shows that none of these cases simulated, since a
    // simulation would rotate them.
    int32_t* arrays[3] = {s->older, s->previous, s->current};
    g.Animate(c.p);
    EXPECT_EQ(s->step, c.stepAfter) << c.name;
    EXPECT_TRUE(s->older == arrays[0] && s->previous == arrays[1] && s->current == arrays[2])
        << c.name;
    for (int i = 0; i < 900; ++i) {
      ASSERT_FLOAT_EQ(g.mesh.positions[3 * i + 1], c.f) << c.name << " vertex " << i;
    }
  }
}

// One simulation step against the rule written out in two dimensions.
TEST_F(GenmeshTest, RainGridStepMatchesTheRippleRule) {
  MadeGenmesh g(kGenmeshRainGrid);
  RainGridState* s = g.rain();
  std::mt19937 random(5);
  std::vector<int32_t> older(900), previous(900), current(900);
  for (int i = 0; i < 900; ++i) {
    s->older[i] = older[i] = static_cast<int32_t>(random() % 401) - 200;
    s->previous[i] = previous[i] = static_cast<int32_t>(random() % 401) - 200;
    s->current[i] = current[i] = static_cast<int32_t>(random() % 401) - 200;
  }
  s->step = 4;

  // The next older is the last previous; the next previous is the last current; the next current
  // starts from the last previous and takes the ripple rule in rows 1 to 28.
  std::vector<int32_t> nextOlder = previous, nextPrevious = current, nextCurrent = previous;
  for (int r = 1; r <= 28; ++r) {
    for (int c = 0; c < 30; ++c) {
      int i = r * 30 + c;
      // Columns 0 and 29 take their side neighbours from the end of the row before or the start
      // of the row after.
      int left = c > 0 ? i - 1 : (r - 1) * 30 + 29;
      int right = c < 29 ? i + 1 : (r + 1) * 30;
      long long sum =
          nextPrevious[i - 30] + nextPrevious[left] + nextPrevious[right] + nextPrevious[i + 30];
      // Floor of half the four-neighbour sum, minus the cell's height from two steps back; floor
      // and not truncation matters for odd negative sums, since -7 gives -4.
      long long h = static_cast<long long>(std::floor(sum / 2.0)) - previous[i];
      // Damping by floor(h / 32): h = 64 loses 2 and becomes 62, and h = -1 loses -1 and becomes
      // 0.
      h -= static_cast<long long>(std::floor(h / 32.0));
      // Heights of 5 or more are capped to 4; no lower cap applies.
      nextCurrent[i] = static_cast<int32_t>(h >= 5 ? 4 : h);
    }
  }
  // Both edge columns are zeroed after the rule, in rows 0 and 29 as well, which otherwise keep
  // the copied previous heights.
  for (int r = 0; r < 30; ++r) nextCurrent[r * 30] = nextCurrent[r * 30 + 29] = 0;
  // The same seed is set again before Animate, so the engine's rand calls draw the same four
  // values in the same order.
  srand(1234);
  const int32_t drops[4] = {-6, -5, -6, -5};
  for (int32_t drop : drops) {
#ifdef _WIN32
    // RAND_MAX 32767: the factor is 900 / 32767 as a float.
    int cell = static_cast<int>(rand() * double{900.0f / 32767.0f});
#else
    // Where rand reaches up to 2^31 - 1, this maps it into cells 0 to 899: rand = 2^30 gives cell
    // 450.
    int cell = static_cast<int>(rand() * std::ldexp(1.0, -31) * 900.0);
#endif
    // Drops land in the new previous array after the edge zeroing; a later drop on the same cell
    // overwrites an earlier one.
    nextPrevious[cell] = drop;
  }

  srand(1234);
  g.Animate(5.0f);
  EXPECT_EQ(s->step, 5);
  EXPECT_EQ(std::vector<int32_t>(s->older, s->older + 900), nextOlder);
  EXPECT_EQ(std::vector<int32_t>(s->previous, s->previous + 900), nextPrevious);
  EXPECT_EQ(std::vector<int32_t>(s->current, s->current + 900), nextCurrent);
  // Rows 1 to 28 are exactly the cells the rule reaches, so the cap of 4 must hold across them.
  for (int i = 30; i < 870; ++i) EXPECT_LE(s->current[i], 4);
  // At a whole parameter the blend factor is 0: y = (older + previous) / 10.
  for (int i = 0; i < 900; ++i) {
    ASSERT_FLOAT_EQ(g.mesh.positions[3 * i + 1], (nextOlder[i] + nextPrevious[i]) / 10.0) << i;
  }
}

TEST_F(GenmeshTest, DropsLandInsideTheGrid) {
  MadeGenmesh g(kGenmeshRainGrid);
  srand(77);
  // Each step writes four drops of -6 or -5 into previous, so at least one must be found among the
  // 900 cells after every one of 500 steps.
  for (int step = 1; step <= 500; ++step) {
    g.Animate(static_cast<float>(step));
    int drops = 0;
    for (int i = 0; i < 900; ++i)
      drops += g.rain()->previous[i] == -6 || g.rain()->previous[i] == -5;
    ASSERT_GE(drops, 1);
  }
}

TEST_F(GenmeshTest, FlatGridsHaveUpwardNormals) {
  MadeGenmesh rain(kGenmeshRainGrid);
  // Animating at 0 computes normals for the still-flat grid, replacing the zeros left by creation.
  rain.Animate(0.0f);
  std::vector<float> up;
  for (int i = 0; i < 900; ++i) up.insert(up.end(), {0.0f, 1.0f, 0.0f});
  EXPECT_EQ(rain.Normals(), up);
}

// WaveGrid -------------------------------------------------------------------------------------

TEST_F(GenmeshTest, WaveGridFollowsItsParameter) {
  MadeGenmesh g(kGenmeshWaveGrid);
  std::vector<float> flat = g.Positions();
  // -1 equals the initial lastParam, so nothing is recomputed, not even the normals.
  g.Animate(-1.0f);
  EXPECT_EQ(g.Positions(), flat);
  EXPECT_EQ(g.Normals(), std::vector<float>(2700, 0.0f));

  g.Animate(0.0f);
  // The centre vertex (15, 15) has d = 0, so y = 14 / 10 * cos 0 = 1.4.
  EXPECT_EQ(g.mesh.positions[3 * (15 * 30 + 15) + 1], 1.4f);
  EXPECT_EQ(g.wave()->lastParam, 0.0f);
  std::vector<float> positions = g.Positions(), normals = g.Normals();
  EXPECT_NE(normals, std::vector<float>(2700, 0.0f));

  // Less than 0.01 away: nothing moves, not even the normals.
  g.Animate(0.0099f);
  EXPECT_EQ(g.Positions(), positions);
  EXPECT_EQ(g.wave()->lastParam, 0.0f);

  // 0.0101 is just past the 0.01 threshold from 0; the larger jumps check the same formula far
  // from the start, a negative parameter among them.
  for (float p : {0.0101f, 2.75f, -40.0f}) {
    g.Animate(p);
    EXPECT_EQ(g.wave()->lastParam, p);
    for (int r = 0; r < 30; ++r) {
      for (int c = 0; c < 30; ++c) {
        int v = r * 30 + c;
        double d = std::sqrt(static_cast<double>((r - 15) * (r - 15) + (c - 15) * (c - 15)));
        // Vertices more than 14 from the centre stay flat; inside that radius the amplitude falls
        // from 1.4 at the centre to 0 at d = 14, times the table cosine of d - p.
        double y = d > 14 ? 0.0 : (14 - d) / 10 * TableCos(d - p);
        ASSERT_FLOAT_EQ(g.mesh.positions[3 * v + 1], y) << "p " << p << " vertex " << v;
        ASSERT_EQ(g.mesh.positions[3 * v], r);
        ASSERT_EQ(g.mesh.positions[3 * v + 2], c);
      }
    }
  }
}

// SpiralDisc -----------------------------------------------------------------------------------

TEST_F(GenmeshTest, SpiralDiscAtRest) {
  MadeGenmesh g(kGenmeshSpiralDisc);
  g.Animate(0.0f, 0.0f);
  // A quarter turn in radians times the step factor comes to just under 1024 steps, so it
  // truncates to 1023 and reads a value near zero but not zero.
  const float c2 = CosTable[4096 + 1023];
  EXPECT_NEAR(c2, 0.0015, 0.0001);
  EXPECT_EQ(CosTable[4096], 1.0f);
  for (int k = 1; k < 256; ++k) {
    // With both parameters 0 every angle is 0, so c1 = 1 and x = 1 * (0 + 1 + k): vertex 5 sits at
    // x = 6.
    EXPECT_EQ(g.mesh.positions[3 * k], 1.0f + k) << k;
    EXPECT_FLOAT_EQ(g.mesh.positions[3 * k + 1], c2 * (k + c2)) << k;
    EXPECT_EQ(g.mesh.positions[3 * k + 2], 0.0f) << k;
  }
  // The centre vertex stays at the origin after animation.
  EXPECT_EQ(g.mesh.positions[0], 0.0f);
  EXPECT_EQ(g.mesh.positions[1], 0.0f);
  EXPECT_EQ(g.mesh.positions[2], 0.0f);
}

TEST_F(GenmeshTest, SpiralDiscFollowsItsParameters) {
  for (const auto& p : {std::pair<float, float>{0.37f, 2.5f}, {-1.3f, -20.0f}, {12.0f, 0.0f}}) {
    MadeGenmesh g(kGenmeshSpiralDisc);
    g.Animate(p.first, p.second);
    for (int k = 1; k < 256; ++k) {
      // Vertex k's angle is p0 times k; c2 reads the table a quarter turn later, as in the at-rest
      // case.
      double a = double{p.first} * k;
      double c1 = TableCos(a), c2 = TableCos(a + 1.5707963266);
      ASSERT_FLOAT_EQ(g.mesh.positions[3 * k], c1 * (p.second + c1 + k)) << k;
      ASSERT_FLOAT_EQ(g.mesh.positions[3 * k + 1], c2 * (k + p.second + c2)) << k;
    }
    // The disc lies in the z = 0 plane, so every normal that a fan triangle gives is along z.
    for (int v = 0; v < 256; ++v) {
      ASSERT_EQ(g.mesh.normals[3 * v], 0.0f);
      ASSERT_EQ(g.mesh.normals[3 * v + 1], 0.0f);
    }
  }
}

// GenmeshUpdate --------------------------------------------------------------------------------

TEST_F(GenmeshTest, UpdateEvaluatesTheParameterCurves) {
  IdPool* curves = IdPoolCreate(sizeof(Curve));
  IdPool* genmeshes = IdPoolCreate(sizeof(Genmesh));
  uint32_t curveId = IdPoolAdd(curves);
  Curve* curve = static_cast<Curve*>(IdPoolGet(curveId, curves));
  memset(curve, 0, sizeof *curve);
  curve->cachedTime = 0xFFFFFFFFu;
  curve->segmentCount = 1;
  curve->segmentTypes[0] = 1;  // x / 100: the parameter is the time in seconds
  // The single segment covers times up to 100000, so 250 and 300 both fall inside it, and at 250
  // it yields 2.5.
  curve->segmentLengths[0] = 100000;
  curve->segmentParams[0][0] = 0.01f;

  uint32_t waveId = IdPoolAdd(genmeshes);
  Genmesh* wave = static_cast<Genmesh*>(IdPoolGet(waveId, genmeshes));
  void* waveCell = nullptr;
  wave->kind = kGenmeshWaveGrid;
  wave->paramCurves[0] = 77;  // names no curve: 0.0
  // state points at a local pointer, so GenmeshCreate fills waveCell and the test can read the
  // cell after updates.
  wave->state = &waveCell;
  ASSERT_TRUE(GenmeshCreate(wave->kind, wave->state, &wave->mesh));

  uint32_t discId = IdPoolAdd(genmeshes);
  Genmesh* disc = static_cast<Genmesh*>(IdPoolGet(discId, genmeshes));
  void* discCell = nullptr;
  disc->kind = kGenmeshSpiralDisc;
  // Curve id 0 gives parameter 0, as an id that names no curve does.
  disc->paramCurves[0] = 0;
  disc->paramCurves[1] = curveId;
  disc->state = &discCell;
  ASSERT_TRUE(GenmeshCreate(disc->kind, disc->state, &disc->mesh));

  // At time 250 the wave's parameter from curve 77 is 0, which differs from the initial -1, so the
  // grid is computed.
  GenmeshUpdate(waveId, genmeshes, curves, 250);
  EXPECT_EQ(static_cast<WaveGridState*>(waveCell)->lastParam, 0.0f);
  EXPECT_EQ(wave->mesh.positions[3 * (15 * 30 + 15) + 1], 1.4f);

  // p0 = 0 (id 0), p1 = 2.5 at time 250: vertex k at (1 * (2.5 + 1 + k), ...).
  GenmeshUpdate(discId, genmeshes, curves, 250);
  // Vertex 10 with p0 = 0 has c1 = 1, so x = 1 * (2.5 + 1 + 10) = 13.5.
  EXPECT_FLOAT_EQ(disc->mesh.positions[3 * 10], 13.5f);

  GenmeshUpdate(99, genmeshes, curves, 300);  // names nothing: no effect
  // Id 0 names no mesh either; neither call touches the disc, which keeps its 13.5 from time 250
  // though the curve would now give 3.0.
  GenmeshUpdate(0, genmeshes, curves, 300);
  EXPECT_FLOAT_EQ(disc->mesh.positions[3 * 10], 13.5f);

  // The meshes are freed before the pools that hold their Genmesh records.
  GenmeshFree(wave->kind, wave->state, &wave->mesh);
  GenmeshFree(disc->kind, disc->state, &disc->mesh);
  IdPoolDestroy(genmeshes);
  IdPoolDestroy(curves);
}

// MeshComputeNormals ---------------------------------------------------------------------------

struct TestMesh {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  std::vector<float> normals;
  Mesh mesh;

  TestMesh(std::vector<float> p, std::vector<uint32_t> i)
      : positions(std::move(p)), indices(std::move(i)), normals(positions.size(), 7.0f) {
    // The Mesh only points into the vectors, which must not reallocate while it is in use.
    memset(&mesh, 0, sizeof mesh);
    mesh.vertexCount = static_cast<uint32_t>(positions.size() / 3);
    mesh.indexCount = static_cast<uint32_t>(indices.size());
    mesh.positions = positions.data();
    mesh.normals = normals.data();
    mesh.indices = indices.data();
  }
  std::vector<float> Normal(int v) const {
    return {normals[3 * v], normals[3 * v + 1], normals[3 * v + 2]};
  }
};

TEST(MeshNormals, SmallCases) {
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    std::vector<std::vector<float>> normals;
  };
  // Triangle (0, 1, 2) with a at the origin, b on z and c on x has (b - a) x (c - b) along +y. A
  // degenerate triangle adds zero yet counts, halving vertex 0's mean. A cross product shorter
  // than 0.001 is added raw, giving -0.0001.
  const Case cases[] = {
      {"one triangle, one unused vertex",
       {0, 0, 0, 0, 0, 2, 2, 0, 0, 5, 5, 5},
       {0, 1, 2},
       {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
      {"degenerate triangle still counts",
       {0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 1, 2, 0, 3, 4},
       {{0, 0.5f, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"a vertex thrice in one triangle counts thrice",
       {0, 0, 0, 0, 0, 2, 2, 0, 0},
       {0, 1, 2, 0, 0, 0},
       {{0, 0.25f, 0}, {0, 1, 0}, {0, 1, 0}}},
      {"tiny triangle adds its raw cross product",
       {0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f},
       {0, 1, 2},
       {{0, -0.0001f, 0}, {0, -0.0001f, 0}, {0, -0.0001f, 0}}},
      {"index past the vertices is left out",
       {0, 0, 0, 0, 0, 2, 2, 0, 0},
       {0, 1, 2, 0, 1, 3},
       {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}}},
      {"two triangles folded at a right angle",
       {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0},
       {0, 1, 2, 0, 3, 1},
       {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0, 1, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    // A fresh TestMesh per case, because the normals are written in place.
    TestMesh m(c.positions, c.indices);
    MeshComputeNormals(&m.mesh);
    for (size_t v = 0; v < c.normals.size(); ++v) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(m.Normal(static_cast<int>(v))[k], c.normals[v][k])
            << c.name << " vertex " << v << " component " << k;
      }
    }
  }
}

// A random mesh against the rule with the cross product taken as (b - a) x (c - b).
TEST(MeshNormals, MeanOfUnitNormals) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
  std::vector<float> positions(3 * 60);
  for (float& x : positions) x = coordinate(random);
  std::vector<uint32_t> indices(3 * 200);
  // Vertices 55 to 59 belong to no triangle, so their normals must come out zero.
  for (uint32_t& i : indices) i = random() % 55;  // vertices 55..59 are used by none
  TestMesh m(positions, indices);
  MeshComputeNormals(&m.mesh);

  std::vector<double> sum(positions.size(), 0.0);
  std::vector<int> count(60, 0);
  for (size_t t = 0; t < indices.size(); t += 3) {
    const float* a = &positions[3 * indices[t]];
    const float* b = &positions[3 * indices[t + 1]];
    const float* c = &positions[3 * indices[t + 2]];
    double e[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
    double f[3] = {double{c[0]} - b[0], double{c[1]} - b[1], double{c[2]} - b[2]};
    double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
    double length = std::hypot(n[0], n[1], n[2]);
    // Short cross products are added unnormalised, matching the tiny-triangle case.
    if (length < 0.001) length = 1;
    for (int corner = 0; corner < 3; ++corner) {
      uint32_t v = indices[t + corner];
      count[v] += 1;
      for (int k = 0; k < 3; ++k) sum[3 * v + k] += n[k] / length;
    }
  }
  for (int v = 0; v < 60; ++v) {
    for (int k = 0; k < 3; ++k) {
      // The sum is divided only for a vertex counted more than once; one use already holds its
      // unit normal and no use leaves 0.
      double expected = count[v] > 1 ? sum[3 * v + k] / count[v] : sum[3 * v + k];
      EXPECT_NEAR(m.normals[3 * v + k], expected, 1e-5) << "vertex " << v;
    }
  }
}

// A model's arrays lie in its mesh data at odd byte offsets (five header bytes, then arrays of
// 12 and 8 bytes per vertex); the normals must come out as from aligned arrays. Under the
// sanitizer build this also shows that nothing reads them through a misaligned pointer.
TEST(MeshNormals, ArraysAtOddOffsetsAsInMeshData) {
  const std::vector<float> positions = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0};
  const std::vector<uint32_t> indices = {0, 1, 2, 0, 3, 1};
  TestMesh aligned(positions, indices);
  MeshComputeNormals(&aligned.mesh);

  // Five header bytes, the positions, one extra byte so the indices also start off a four-byte
  // boundary, and eight spare bytes.
  std::vector<uint8_t> data(5 + positions.size() * 4 + indices.size() * 4 + 8);
  uint8_t* positionBytes = data.data() + 5;
  uint8_t* indexBytes = positionBytes + positions.size() * 4 + 1;
  memcpy(positionBytes, positions.data(), positions.size() * 4);
  memcpy(indexBytes, indices.data(), indices.size() * 4);
  // Normals stay in the aligned vector; only positions and indices move to the odd addresses.
  TestMesh odd(positions, indices);
  odd.mesh.positions = reinterpret_cast<float*>(positionBytes);
  odd.mesh.indices = reinterpret_cast<uint32_t*>(indexBytes);
  MeshComputeNormals(&odd.mesh);
  EXPECT_EQ(odd.normals, aligned.normals);
}

// Index narrowing ------------------------------------------------------------------------------

TEST(NarrowIndices, KeepTheLowSixteenBits) {
  // Narrowing keeps the low 16 bits, so 65536 + 7 becomes 7.
  const uint32_t values[4] = {0, 65535, 65536 + 7, 0xDEADBEEF};
  uint16_t* narrow = NarrowIndices16(values, 4);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(narrow, narrow + 4),
            (std::vector<uint16_t>{0, 65535, 7, 0xBEEF}));
  // The caller owns the returned array and releases it with free.
  free(narrow);

  // The packed form reads three bytes per index, little-endian, and keeps the low two: 0x01 0x02
  // 0x03 gives 0x0201.
  const uint8_t packed[9] = {0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0x00};
  narrow = NarrowIndices16Packed(packed, 3);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(narrow, narrow + 3),
            (std::vector<uint16_t>{0x0201, 0xFFFF, 0x1234}));
  free(narrow);

  // Zero and negative counts both give nullptr rather than an empty allocation.
  for (int32_t n : {0, -1, INT32_MIN}) {
    EXPECT_EQ(NarrowIndices16(values, n), nullptr);
    EXPECT_EQ(NarrowIndices16Packed(packed, n), nullptr);
  }
}

}  // namespace
