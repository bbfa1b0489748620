/*
 * Tests ManipulatorApply, which takes a heap list of instances (position, rotation and scale
 * triples), a kind and up to 32 parameters, and returns a new list that the tests read back and
 * free through Consume. The multiplier tests cover copy counts, step offsets, truncation and
 * refusal of oversized counts. The Rippler tests check the shared ripplerCopies state, which holds
 * rippled copies of a mesh's positions and normals, optionally streamed to buffer objects, and
 * which must be released before the next test. The OpenGL tests cover TransformPointsModelview and
 * the model placer, which must leave the model-view matrix and matrix mode as it found them.
 */
#include "engine/manipulator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/curve.h"
#include "engine/mesh.h"
#include "support/gl_fixture.h"

namespace {

using Nine = std::array<float, 9>;

// Reads the nine values as position x, y, z, then rotation x, y, z, then scale x, y, z.
Instance MakeInstance(const Nine& v) {
  Instance in;
  for (int k = 0; k < 3; ++k) {
    in.position[k] = v[k];
    in.rotation[k] = v[3 + k];
    in.scale[k] = v[6 + k];
  }
  return in;
}

// The inverse of MakeInstance, so a list compares as plain arrays in the same field order.
Nine Fields(const Instance& in) {
  return {in.position[0], in.position[1], in.position[2], in.rotation[0], in.rotation[1],
          in.rotation[2], in.scale[0],    in.scale[1],    in.scale[2]};
}

// A heap list as scene drawing makes it.
InstanceList* MakeList(const std::vector<Nine>& instances) {
  InstanceList* list = static_cast<InstanceList*>(malloc(sizeof(InstanceList)));
  list->count = static_cast<uint32_t>(instances.size());
  list->instances = static_cast<Instance*>(malloc(instances.size() * sizeof(Instance) + 1));
  for (size_t i = 0; i < instances.size(); ++i) list->instances[i] = MakeInstance(instances[i]);
  return list;
}

// Takes the list apart into plain values and releases it.
std::vector<Nine> Consume(InstanceList* list) {
  // A null result fails the test but still yields an empty vector, so the later checks run on no
  // entries rather than crashing.
  EXPECT_NE(list, nullptr);
  if (!list) return {};
  std::vector<Nine> values;
  for (uint32_t i = 0; i < list->count; ++i) values.push_back(Fields(list->instances[i]));
  free(list->instances);
  free(list);
  return values;
}

// Two distinct placements whose fields are all different, so a copy taken from the wrong input or
// with a field moved shows up.
const std::vector<Nine> kTwoInputs = {{1, 2, 3, 10, 20, 30, 1, 1, 1},
                                      {-4, 0.5f, 8, 0, 90, -45, 2, 0.5f, 3}};

// The input list is built fresh for each call; the returned list is always taken apart and freed
// by Consume.
std::vector<Nine> Apply(const std::vector<Nine>& input, uint32_t kind, std::vector<float> params,
                        Mesh* mesh = nullptr, uint8_t vboMode = 0, Mesh* placed = nullptr) {
  // Padding to 32 zeros lets ManipulatorApply read any of its 32 parameters, whatever the kind,
  // without running past the vector.
  params.resize(32, 0.0f);
  return Consume(ManipulatorApply(MakeList(input), kind, params.data(), mesh, vboMode, placed));
}

// A real rounded to f32 through a volatile store, which no optimisation can fold away (two plain
// casts side by side lose their rounding to GCC 12's vectorizer), so the reference stays exact
// at -O3.
float F32(double value) {
  volatile float stored = static_cast<float>(value);
  return stored;
}

// The sum is formed in double and rounded to f32 once, so it can be compared exactly with
// EXPECT_EQ rather than within a tolerance.
Nine Offset(const Nine& in, const Nine& d) {
  Nine out;
  for (int k = 0; k < 9; ++k) out[k] = F32(double{in[k]} + d[k]);
  return out;
}

// Multipliers ----------------------------------------------------------------------------------

TEST(Manipulator, XyzMultiplierTruncatesItsNumbers) {
  // The counts 2.9, 1 and 1 truncate to 2, 1 and 1, giving two copies per input. Entries 3, 6 and
  // 9 are the x steps for position, rotation and scale; the 7s are y and z steps that a count of 1
  // never uses.
  const std::vector<float> p = {2.9f, 1, 1, 0.5f, 7, 7, 15, 7, 7, 0.25f, 7, 7};
  std::vector<Nine> out = Apply(kTwoInputs, kManipulatorXyzMultiplier, p);
  const Nine step = {0.5f, 0, 0, 15, 0, 0, 0.25f, 0, 0};
  // Copies stay grouped by input, each group starting with the unmoved placement (index 0)
  // followed by the one stepped once in x.
  std::vector<Nine> expected = {kTwoInputs[0], Offset(kTwoInputs[0], step), kTwoInputs[1],
                                Offset(kTwoInputs[1], step)};
  EXPECT_EQ(out, expected);
}

TEST(Manipulator, XyzMultiplierGrid) {
  const std::vector<float> p = {2, 3.5f, 2, 1.5f, -2, 0.1f, 5, 6, 7, 0.125f, 0.25f, -0.5f};
  std::vector<Nine> out = Apply(kTwoInputs, kManipulatorXyzMultiplier, p);
  // Counts 2, 3.5 (truncated to 3) and 2 give 12 copies per input, 24 in all.
  ASSERT_EQ(out.size(), 2u * 2 * 3 * 2);
  // Entry e splits into input, then x, y and z indices, z running fastest.
  for (size_t e = 0; e < out.size(); ++e) {
    // For example e = 17 gives input 1, ix = 0, iy = 2 and iz = 1, so it is input 1 plus twice
    // every y step and once every z step.
    size_t i = e / 12, ix = e % 12 / 6, iy = e % 6 / 2, iz = e % 2;
    Nine d = {p[3] * static_cast<float>(ix), p[4] * static_cast<float>(iy),
              p[5] * static_cast<float>(iz), p[6] * static_cast<float>(ix),
              p[7] * static_cast<float>(iy), p[8] * static_cast<float>(iz),
              p[9] * static_cast<float>(ix), p[10] * static_cast<float>(iy),
              p[11] * static_cast<float>(iz)};
    for (int k = 0; k < 9; ++k)
      EXPECT_FLOAT_EQ(out[e][k], kTwoInputs[i][k] + d[k]) << e << " " << k;
  }
}

TEST(Manipulator, XMultiplierLine) {
  // The layout is a count followed by one step for each of the nine fields; here 3 copies per
  // input, each 2 further along position x.
  std::vector<float> p = {3, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<Nine> out = Apply(kTwoInputs, kManipulatorXMultiplier, p);
  ASSERT_EQ(out.size(), 6u);
  for (size_t e = 0; e < 6; ++e) {
    Nine expected = kTwoInputs[e / 3];
    expected[0] += 2.0f * (e % 3);
    EXPECT_EQ(out[e], expected) << e;
  }
  // A count of 4.99 truncates to 4, giving 8 entries. Field k of copy j is the input plus j times
  // step p[1 + k].
  p = {4.99f, 1, -1, 0.5f, 10, 20, 30, 0.1f, 0.2f, 0.3f};
  out = Apply(kTwoInputs, kManipulatorXMultiplier, p);
  ASSERT_EQ(out.size(), 8u);
  for (size_t e = 0; e < 8; ++e) {
    for (int k = 0; k < 9; ++k) {
      EXPECT_FLOAT_EQ(out[e][k], kTwoInputs[e / 4][k] + p[1 + k] * (e % 4)) << e << " " << k;
    }
  }
}

TEST(Manipulator, CountsBelowOneGiveEmptyLists) {
  // Negative numbers, fractions below one, both zeros and NaN all count as below one. Any one such
  // count in the XYZ multiplier empties the whole result.
  for (float number : {-3.0f, 0.5f, 0.0f, -0.0f, std::nanf("")}) {
    EXPECT_TRUE(Apply(kTwoInputs, kManipulatorXMultiplier, {number, 1}).empty()) << number;
    EXPECT_TRUE(Apply(kTwoInputs, kManipulatorXyzMultiplier, {number, 2, 2}).empty()) << number;
    EXPECT_TRUE(Apply(kTwoInputs, kManipulatorXyzMultiplier, {2, 2, number}).empty()) << number;
  }
  // An empty list stays empty whatever the numbers.
  EXPECT_TRUE(Apply({}, kManipulatorXyzMultiplier, {5, 5, 5}).empty());
}

TEST(Manipulator, CountsPastThirtyTwoBitsAreRefused) {
  testing::internal::CaptureStdout();
  // 100000 × 100000 × 1 copies for each of 2 inputs is 20000000000, past the 32-bit range, so
  // nothing is drawn and the total is printed.
  std::vector<Nine> out = Apply(kTwoInputs, kManipulatorXyzMultiplier, {100000, 100000, 1});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "A manipulator asks for 20000000000 instances: it draws none.\n");
  EXPECT_TRUE(out.empty());
  // The largest count times three inputs.
  std::vector<Nine> three = kTwoInputs;
  three.push_back(kTwoInputs[0]);
  // 3e9 alone fits in 32 bits, but three inputs make 9e9, which shows that the limit applies to
  // the total over all inputs and not to each count.
  EXPECT_TRUE(Apply(three, kManipulatorXMultiplier, {3e9f}).empty());
  EXPECT_TRUE(Apply(kTwoInputs, kManipulatorXyzMultiplier, {1e30f, 1e30f, 1e30f}).empty());
}

TEST(Manipulator, UnknownKindsPassThePlacementsThrough) {
  // Any kind without its own rule, up to the largest 32-bit value, returns the placements
  // unchanged.
  for (uint32_t kind : {4u, 17u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Apply(kTwoInputs, kind, {0, 0, 0}), kTwoInputs) << kind;
  }
}

TEST(Manipulator, ModelPlacerWithoutModelPassesThrough) {
  // With no model passed, the placer returns its input rather than an empty list.
  EXPECT_EQ(Apply(kTwoInputs, kManipulatorModelPlacer, {1, 2, 3, 4, 5, 6, 7, 8, 9}), kTwoInputs);
}

// Rippler --------------------------------------------------------------------------------------

// A small mesh of two triangles with room for the Rippler to move its coordinates.
struct RippleMesh {
  // Four vertices of x, y, z values spread over all three axes, so a ripple of any axis changes
  // some coordinate.
  std::vector<float> positions = {0, 0, 0, 1.5f, 0.25f, 0, 0, 2, -1, 3, 3, 0.5f};
  std::vector<float> normals = std::vector<float>(12, 0.0f);
  std::vector<uint32_t> indices = {0, 1, 2, 1, 3, 2};
  Mesh mesh;
  RippleMesh() {
    // Zeroing first leaves every Mesh field that is not set below at zero. The pointers then refer
    // to this object's own vectors, so the mesh is valid only while this object lives where it was
    // built.
    memset(&mesh, 0, sizeof mesh);
    mesh.vertexCount = 4;
    mesh.indexCount = 6;
    mesh.positions = positions.data();
    mesh.normals = normals.data();
    mesh.indices = indices.data();
  }
};

// The rule written out: each coordinate moves by A times the table cosine of its step count
// trunc(c W + T), the remainder of the step count taking its sign.
std::vector<float> Rippled(std::vector<float> c, float time, float amplitude, float wavelength) {
  // Both factors are rounded to f32 before use, just as the rippled coordinate is.
  const float t = F32(651.8986469 * time);
  const float w = F32(651.8986469 * wavelength);
  for (float& x : c) {
    // The conversion to long long truncates toward zero, so x W + T = -0.7 gives 0 steps and -1.3
    // gives -1.
    long long steps = static_cast<long long>(x * double{w} + t);
    // Entries fall in 4096..8191 for zero or more steps and 1..4096 for fewer than zero: steps
    // 5000 gives 5000, steps -1 gives 4095, and steps -5000 gives 3192.
    long long entry = steps >= 0 ? 4096 + steps % 4096 : 4096 - (-steps) % 4096;
    x = F32(x + double{amplitude} * CosTable[entry]);
  }
  return c;
}

// Reference normals come from running MeshComputeNormals over a throwaway zeroed mesh that wraps
// copies of the given positions and indices.
std::vector<float> NormalsOf(std::vector<float> positions, std::vector<uint32_t> indices) {
  std::vector<float> normals(positions.size());
  Mesh m;
  memset(&m, 0, sizeof m);
  m.vertexCount = static_cast<uint32_t>(positions.size() / 3);
  m.indexCount = static_cast<uint32_t>(indices.size());
  m.positions = positions.data();
  m.normals = normals.data();
  m.indices = indices.data();
  MeshComputeNormals(&m);
  return normals;
}

// ripplerCopies is global state, so each test starts by requiring that no copies are left over and
// ends by releasing them.
class RipplerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitCosTable());
    ASSERT_EQ(ripplerCopies.positions, nullptr);
  }
  // The 0 matches the vboMode of 0 used by these tests, which create no buffer objects.
  void TearDown() override { RipplerCopiesRelease(0); }
  std::vector<float> CopyPositions() const {
    // Twelve floats are the four vertices of RippleMesh.
    return std::vector<float>(ripplerCopies.positions, ripplerCopies.positions + 12);
  }
  std::vector<float> CopyNormals() const {
    return std::vector<float>(ripplerCopies.normals, ripplerCopies.normals + 12);
  }
  RippleMesh m;
};

TEST_F(RipplerTest, ZeroAmplitudeStillMakesCopiesWithNormals) {
  // Parameters are time, amplitude and wavelength, in the order Rippled takes them. A Rippler
  // leaves the instances unchanged and only produces copies of the geometry.
  EXPECT_EQ(Apply(kTwoInputs, kManipulatorRippler, {0.3f, 0.0f, 2.0f}, &m.mesh), kTwoInputs);
  ASSERT_NE(ripplerCopies.positions, nullptr);
  EXPECT_NE(ripplerCopies.positions, m.positions.data());
  EXPECT_EQ(CopyPositions(), m.positions);
  EXPECT_EQ(CopyNormals(), NormalsOf(m.positions, m.indices));
  // With vboMode 0 no buffer objects are created, so both ids stay zero.
  EXPECT_EQ(ripplerCopies.positionVbo, 0u);
  EXPECT_EQ(ripplerCopies.normalVbo, 0u);
  // The object's own mesh is left alone.
  EXPECT_EQ(m.normals, std::vector<float>(12, 0.0f));
}

TEST_F(RipplerTest, CoordinatesMoveAlongTheirOwnAxes) {
  const std::vector<float> original = m.positions;
  // The result of Apply is not checked here; only the copies and the untouched mesh are.
  Apply(kTwoInputs, kManipulatorRippler, {0.7f, 0.35f, 1.3f}, &m.mesh);
  std::vector<float> once = Rippled(original, 0.7f, 0.35f, 1.3f);
  EXPECT_EQ(CopyPositions(), once);
  EXPECT_EQ(CopyNormals(), NormalsOf(once, m.indices));
  EXPECT_EQ(m.positions, original);

  // A second Rippler of the same object ripples the same copy again.
  float* copy = ripplerCopies.positions;
  // The second pass starts from the already rippled copy, not from the mesh, so its reference is
  // Rippled applied to the first result.
  Apply(kTwoInputs, kManipulatorRippler, {-2.0f, 0.5f, -0.75f}, &m.mesh);
  EXPECT_EQ(ripplerCopies.positions, copy);
  std::vector<float> twice = Rippled(once, -2.0f, 0.5f, -0.75f);
  EXPECT_EQ(CopyPositions(), twice);
  EXPECT_EQ(CopyNormals(), NormalsOf(twice, m.indices));
}

TEST_F(RipplerTest, ReleaseLeavesNoCopies) {
  Apply(kTwoInputs, kManipulatorRippler, {0, 1, 1}, &m.mesh);
  ASSERT_NE(ripplerCopies.positions, nullptr);
  RipplerCopiesRelease(0);
  EXPECT_EQ(ripplerCopies.positions, nullptr);
  EXPECT_EQ(ripplerCopies.normals, nullptr);
  // Releasing again when nothing is held must be harmless.
  RipplerCopiesRelease(0);
}

TEST_F(RipplerTest, EmptyMeshHasNothingToRipple) {
  Mesh empty;
  memset(&empty, 0, sizeof empty);
  // A mesh with zero vertices passes the placements through and allocates no copies.
  EXPECT_EQ(Apply(kTwoInputs, kManipulatorRippler, {0, 1, 1}, &empty), kTwoInputs);
  EXPECT_EQ(ripplerCopies.positions, nullptr);
}

// OpenGL ---------------------------------------------------------------------------------------

class ManipulatorGlTest : public GlTest {
 protected:
  // The model-view matrix starts at identity, so each test loads or builds exactly the matrix it
  // checks against.
  void SetUp() override {
    GlTest::SetUp();
    ASSERT_TRUE(InitCosTable());
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
};

// The model-view matrix applied to (x, y, z, 1) as a matrix product written row by row.
std::array<double, 3> Transform(const GLfloat m[16], const float* p) {
  std::array<double, 3> out;
  for (int row = 0; row < 3; ++row) {
    out[row] = 0;
    // OpenGL matrices are column-major, so entry (row, col) is m[col * 4 + row]; w is taken as 1
    // and the fourth row is never used.
    for (int col = 0; col < 4; ++col) out[row] += m[col * 4 + row] * (col < 3 ? double{p[col]} : 1);
  }
  return out;
}

TEST_F(ManipulatorGlTest, TransformPointsUsesTheModelviewWithoutDividingByW) {
  // Entries 3, 7, 11 and 15 make a w row of 0.25, 2, -3, 5, so any division by w would change the
  // results and fail the comparison.
  const GLfloat m[16] = {0.5f, 2, -1, 0.25f, 3, -0.5f, 1.5f, 2, 0.125f, 4, 2, -3, 7, -8, 9, 5};
  glLoadMatrixf(m);
  const std::vector<float> points = {1, 2, 3, -0.5f, 0, 8, 100, -250, 0.001f};
  float* out = TransformPointsModelview(points.data(), 3);
  ASSERT_NE(out, nullptr);
  for (int v = 0; v < 3; ++v) {
    std::array<double, 3> expected = Transform(m, &points[3 * v]);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[3 * v + k], expected[k]) << v << " " << k;
  }
  free(out);
  // A count of zero still returns a pointer that the caller frees.
  float* none = TransformPointsModelview(points.data(), 0);
  EXPECT_NE(none, nullptr);
  free(none);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A model's positions lie in its mesh data at an odd byte offset (behind the five header bytes).
TEST_F(ManipulatorGlTest, TransformPointsReadsPositionsAtAnOddOffset) {
  const GLfloat m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
  glLoadMatrixf(m);
  const std::vector<float> points = {1, 2, 3, -4, 5, -6};
  std::vector<uint8_t> data(5 + points.size() * sizeof(float));
  memcpy(data.data() + 5, points.data(), points.size() * sizeof(float));
  float* out = TransformPointsModelview(reinterpret_cast<const float*>(data.data() + 5), 2);
  ASSERT_NE(out, nullptr);
  // A pure translation by (10, 20, 30) sends (1, 2, 3) to (11, 22, 33) and (-4, 5, -6) to (6, 25,
  // 24).
  EXPECT_EQ(std::vector<float>(out, out + 6), std::vector<float>({11, 22, 33, 6, 25, 24}));
  free(out);
}

TEST_F(ManipulatorGlTest, ModelPlacerPutsACopyAtEveryVertex) {
  // Four vertices: one on each axis at distances 1, 2 and 3, and (1, 1, 1).
  std::vector<float> vertices = {1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 1, 1};
  Mesh model;
  memset(&model, 0, sizeof model);
  model.vertexCount = 4;
  model.positions = vertices.data();

  // A camera matrix that must be back in place afterwards.
  glTranslatef(5, 6, 7);
  glRotatef(30, 0, 1, 0);
  GLfloat camera[16], after[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, camera);

  // Scale 0 puts every vertex at the translation.
  std::vector<Nine> out = Apply(kTwoInputs, kManipulatorModelPlacer, {1, 2, 3, 40, 50, 60, 0, 0, 0},
                                nullptr, 0, &model);
  // One copy per model vertex for each of the two inputs; copies are grouped by input.
  ASSERT_EQ(out.size(), 8u);
  for (size_t e = 0; e < 8; ++e) {
    Nine expected = kTwoInputs[e / 4];
    for (int k = 0; k < 3; ++k) expected[k] += static_cast<float>(k + 1);
    for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(out[e][k], expected[k]) << e << " " << k;
  }

  // A quarter turn about Z after a scale by 2: (x, y, z) goes to (-2y, 2x, 2z) + translation.
  out =
      Apply(kTwoInputs, kManipulatorModelPlacer, {1, 2, 3, 0, 0, 90, 2, 2, 2}, nullptr, 0, &model);
  ASSERT_EQ(out.size(), 8u);
  for (size_t e = 0; e < 8; ++e) {
    // For example vertex (1, 0, 0) is placed at (0, 2, 0) + (1, 2, 3) = (1, 4, 3), added to the
    // input position. Rotation and scale fields are copied from the input unchanged.
    const float* v = &vertices[3 * (e % 4)];
    const Nine& in = kTwoInputs[e / 4];
    const double placed[3] = {-2.0 * v[1] + 1, 2.0 * v[0] + 2, 2.0 * v[2] + 3};
    // Placement goes through a rotation, so positions are compared within 1e-5 rather than
    // exactly.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[e][k], in[k] + placed[k], 1e-5) << e << " " << k;
    for (int k = 3; k < 9; ++k) EXPECT_EQ(out[e][k], in[k]) << e << " " << k;
  }

  glGetFloatv(GL_MODELVIEW_MATRIX, after);
  // The placer must restore both the camera matrix and the matrix mode.
  EXPECT_EQ(memcmp(camera, after, sizeof camera), 0);
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);

  // A model without vertices places nothing.
  model.vertexCount = 0;
  // Unlike a missing model, which passes through, a model with zero vertices yields an empty list.
  EXPECT_TRUE(Apply(kTwoInputs, kManipulatorModelPlacer, {}, nullptr, 0, &model).empty());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

std::vector<float> ReadBuffer(GLuint buffer, size_t floats) {
  // Prefilled with -1 so that floats the read does not fill show up. The buffer is left bound.
  std::vector<float> data(floats, -1.0f);
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
  glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, floats * sizeof(float), data.data());
  return data;
}

GLint BufferParameter(GLuint buffer, GLenum name) {
  GLint value = 0;
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
  glGetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, name, &value);
  return value;
}

TEST_F(ManipulatorGlTest, RipplerStreamsItsCopiesToBufferObjects) {
  ASSERT_EQ(ripplerCopies.positions, nullptr);
  RippleMesh m;
  // vboMode 1 also streams both copies into buffer objects.
  Apply(kTwoInputs, kManipulatorRippler, {0.7f, 0.35f, 1.3f}, &m.mesh, 1);
  const GLuint positionVbo = ripplerCopies.positionVbo, normalVbo = ripplerCopies.normalVbo;
  ASSERT_NE(positionVbo, 0u);
  ASSERT_NE(normalVbo, 0u);
  ASSERT_NE(positionVbo, normalVbo);
  std::vector<float> once = Rippled(m.positions, 0.7f, 0.35f, 1.3f);
  EXPECT_EQ(ReadBuffer(positionVbo, 12), once);
  EXPECT_EQ(ReadBuffer(normalVbo, 12), NormalsOf(once, m.indices));
  // 48 bytes is 12 floats of 4 bytes each.
  EXPECT_EQ(BufferParameter(positionVbo, GL_BUFFER_SIZE_ARB), 48);
  EXPECT_EQ(BufferParameter(normalVbo, GL_BUFFER_USAGE_ARB), GL_STREAM_DRAW_ARB);

  // The next Rippler of the object streams into the same buffers.
  Apply(kTwoInputs, kManipulatorRippler, {0.1f, -0.2f, 3.0f}, &m.mesh, 1);
  EXPECT_EQ(ripplerCopies.positionVbo, positionVbo);
  EXPECT_EQ(ripplerCopies.normalVbo, normalVbo);
  std::vector<float> twice = Rippled(once, 0.1f, -0.2f, 3.0f);
  EXPECT_EQ(ReadBuffer(positionVbo, 12), twice);
  EXPECT_EQ(ReadBuffer(normalVbo, 12), NormalsOf(twice, m.indices));

  // The buffer left bound by ReadBuffer is unbound before the buffers are released.
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  RipplerCopiesRelease(1);
  EXPECT_EQ(ripplerCopies.positions, nullptr);
  EXPECT_FALSE(glIsBufferARB(positionVbo));
  EXPECT_FALSE(glIsBufferARB(normalVbo));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(ManipulatorNames, TableHoldsTheDocumentVocabulary) {
  const char* names[4] = {"XYZ Multiplier", "X Multiplier", "Rippler", "Model placer"};
  // Parameter counts per kind, in the order the kind constants index the table.
  const int counts[4] = {12, 10, 3, 9};
  for (int row = 0; row < 4; ++row) {
    EXPECT_STREQ(kManipulatorInfo[row].name, names[row]);
    EXPECT_EQ(kManipulatorInfo[row].paramCount, counts[row]);
    EXPECT_EQ(kManipulatorInfo[row].needsModel, row == 3 ? 1 : 0);
    // The name at index paramCount is the empty string that ends each kind's names.
    EXPECT_STREQ(kManipulatorInfo[row].paramNames[counts[row]], "");
  }
  EXPECT_STREQ(kManipulatorInfo[0].paramNames[11], "Scale Z step");
  EXPECT_STREQ(kManipulatorInfo[1].paramNames[0], "X number");
  EXPECT_STREQ(kManipulatorInfo[2].paramNames[2], "Wavelength");
  EXPECT_STREQ(kManipulatorInfo[3].paramNames[5], "Rotate Z");
}

}  // namespace
