// The texture graph: every operator against the formula computed per byte or per texel in the
// test, the evaluation order (roots, waiting nodes, repeated and shared children), output nodes
// read back from OpenGL, and graphs that break the rules (cycles, ids that name nothing).
#include "texgen/texgraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "support/gl_fixture.h"
#include "tex_upload_spy.h"
#include "texgen/generators.h"

namespace {

// Nine internal formats, picked by a node's formatIndex 0 to 8. The output tests expect index 1 to
// upload as GL_RGBA, and 9 or -1 to fall back to entry 0, GL_RGB.
const TextureFormatTable kFormats = {{GL_RGB, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB,
                                      GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB}};

// Builds size * size RGB bytes from a reseeded rand(), so one seed always gives the same image.
// PerByteOperatorsFollowTheirFormulas relies on this: each case rebuilds its inputs with the seeds
// 1, 2 and 3.
std::vector<uint8_t> RandomImage(uint32_t size, unsigned seed) {
  std::vector<uint8_t> image(static_cast<size_t>(size) * size * 3);
  srand(seed);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(rand() % 256);
  return image;
}

// A texNodes pool built node by node, plus the generator list the graph reads.
class Graph {
 public:
  explicit Graph(uint32_t size = 16) : size_(size), pool_(IdPoolCreate(sizeof(TexNode))) {}
  // Visits pool positions 1 to count and frees each node's image, whether AddImage or evaluation
  // allocated it. Textures are deleted only for nodes whose glTexture is nonzero, so tests that
  // never call AddOutput make no GL calls here.
  ~Graph() {
    for (uint32_t p = 1; p <= pool_->count; ++p) {
      TexNode* node = static_cast<TexNode*>(IdPoolGetAt(p, pool_));
      free(node->image);
      if (node->glTexture) glDeleteTextures(1, &node->glTexture);
    }
    IdPoolDestroy(pool_);
  }

  // The tests name nodes by number before adding them (node 1 gets children {2, 4} in
  // MarkingSetsEveryDescendantWaiting). That holds only while IdPoolAdd hands out 1, 2, 3 in order
  // of adding.
  uint32_t Add(uint8_t op, uint32_t input1 = 0, uint32_t input2 = 0,
               std::vector<uint32_t> children = {}, std::vector<float> params = {}) {
    uint32_t id = IdPoolAdd(pool_);
    TexNode* node = Node(id);
    // Zeroing the whole node leaves image, glTexture, generatorIndex and formatIndex at 0. Every
    // test starts from those values and changes only the fields it names.
    memset(node, 0, sizeof(TexNode));
    node->op = op;
    // The "nodeN" name is what the printed cycle and bad-reference lines quote, and the expected
    // texts in those tests depend on it.
    snprintf(node->name, sizeof(node->name), "node%u", id);
    node->input1 = input1;
    node->input2 = input2;
    node->childCount = static_cast<uint8_t>(children.size());
    for (size_t i = 0; i < children.size(); ++i) node->children[i] = children[i];
    for (size_t i = 0; i < params.size(); ++i) node->params[i] = params[i];
    // Every new node starts Pending. Only AddImage, and tests that set state directly, make a node
    // Computed.
    node->state = kTexNodePending;
    return id;
  }

  // A node that is already computed and holds the given image.
  uint32_t AddImage(const std::vector<uint8_t>& image) {
    // Op 0, with the image already in place and marked Computed, so the node under test can read
    // it as an input.
    uint32_t id = Add(0);
    Node(id)->image = static_cast<uint8_t*>(malloc(image.size()));
    memcpy(Node(id)->image, image.data(), image.size());
    Node(id)->state = kTexNodeComputed;
    return id;
  }

  // An output node with a texture made as the loader makes it.
  uint32_t AddOutput(uint32_t input1, int8_t formatIndex = 0) {
    // Op 255 with a 256 x 256 GL_RGB level 0 and no data. That glTexImage2D call goes through the
    // upload spy too, so the output tests clear RecordedUploads after adding outputs and before
    // Evaluate.
    uint32_t id = Add(255, input1);
    TexNode* node = Node(id);
    node->formatIndex = formatIndex;
    glGenTextures(1, &node->glTexture);
    glBindTexture(GL_TEXTURE_2D, node->glTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 256, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    return id;
  }

  // A push_back on either vector may move its elements, which would leave earlier addresses in
  // list_.entries pointing at freed storage. So every entry and pixel pointer is set again on each
  // call.
  void AddGenerator(const std::vector<uint8_t>& pixels) {
    generatorPixels_.push_back(pixels);
    generators_.push_back(TexGenerator{nullptr, nullptr});
    for (size_t i = 0; i < generators_.size(); ++i) {
      generators_[i].pixels = generatorPixels_[i].data();
      list_.entries[i] = &generators_[i];
    }
    list_.count = static_cast<uint32_t>(generators_.size());
  }

  TexNode* Node(uint32_t id) { return static_cast<TexNode*>(IdPoolGet(id, pool_)); }
  // Copies Bytes() bytes of the node's image. A node with no image gives an empty vector, which
  // lets the cycle test tell "never computed" from "computed black".
  std::vector<uint8_t> Image(uint32_t id) {
    const uint8_t* image = Node(id)->image;
    return image ? std::vector<uint8_t>(image, image + Bytes()) : std::vector<uint8_t>();
  }
  // RGB at 3 bytes per texel: a 16 x 16 graph holds 768 bytes and a 2 x 2 graph holds 12.
  size_t Bytes() const { return static_cast<size_t>(size_) * size_ * 3; }

  // Evaluate runs the whole pool. Compute runs one node; the invert and unknown-operator tests
  // show that it also computes the children that node lists.
  void Evaluate() { TexGraphEvaluate(pool_, &list_, size_, &kFormats); }
  void Compute(uint32_t id) { TexGraphComputeNode(pool_, &list_, size_, Node(id), &kFormats); }

  // Public, so tests can reach pool_ for TexGraphMarkWaiting and generatorPixels_ for the expected
  // bytes.
  uint32_t size_;
  IdPool* pool_;
  std::vector<std::vector<uint8_t>> generatorPixels_;
  std::vector<TexGenerator> generators_;
  // Value-initialised, so list_.count is 0 and no generator exists until AddGenerator is called.
  TexGeneratorList list_{};
};

int Clamp(double v) { return static_cast<int>(std::min(255.0, std::max(0.0, std::trunc(v)))); }
// Caps only from above. A negative value wraps modulo 256 in the uint8_t cast: max(trunc(-1),
// trunc(-2)) = -1 is stored as 255, as the KnownValues case expects.
uint8_t LowByteAtMost255(double v) {
  return static_cast<uint8_t>(static_cast<int>(std::min(255.0, std::trunc(v))));
}

// The per-byte operators written as their formulas; b is the generator byte for 101..104 and the
// second input's for 207..210.
uint8_t PerByte(uint8_t op, double a, double b, double p0, double p1) {
  switch (op) {
    case 101:
    case 207:
      return static_cast<uint8_t>(Clamp(a * p0 + b * p1));
    case 102:
      // Unlike 208, the generator multiply has no lower clamp: with p0 = -0.01, a negative product
      // wraps through LowByteAtMost255.
      return LowByteAtMost255(a * p0 * b);
    case 208:
      return static_cast<uint8_t>(Clamp(a * p0 * b));
    case 103:
    case 209:
      return LowByteAtMost255(std::max(std::trunc(a * p0), std::trunc(b * p1)));
    case 104:
    case 210:
      return LowByteAtMost255(std::min(std::trunc(a * p0), std::trunc(b * p1)));
    case 201:
      return static_cast<uint8_t>(255 - a);
    case 202:
      return LowByteAtMost255(a * p0);
  }
  // Only reached for ops outside the cases above, which no test passes here.
  return 0;
}

TEST(TexGraphOperators, PerByteOperatorsFollowTheirFormulas) {
  struct Case {
    uint8_t op;
    float p0, p1;
  } cases[] = {
      {101, 0.7f, 1.3f}, {101, -1, -2},     {101, 0.5f, 0.5f}, {102, 0.013f, 0}, {102, -0.01f, 0},
      {102, 1, 0},       {103, 1.1f, 0.6f}, {103, -1, -2},     {103, 2, -0.5f},  {104, 1.1f, 0.6f},
      {104, -1, 0.3f},   {104, 3, 3},       {201, 0, 0},       {202, 1.7f, 0},   {202, -0.5f, 0},
      {202, 0.25f, 0},   {207, 0.6f, 0.6f}, {207, -1, 2},      {208, 0.02f, 0},  {208, -0.1f, 0},
      {209, 0.9f, 1.2f}, {209, -1, -2},     {210, 0.9f, 1.2f}, {210, -3, 0.5f},
  };
  for (const Case& c : cases) {
    Graph graph;
    // The b bytes serve as both the second input node and generator 1. One reference b therefore
    // covers the 101..104 ops, which read the generator, and the 207..210 ops, which read input2.
    std::vector<uint8_t> a = RandomImage(16, 1), b = RandomImage(16, 2);
    uint32_t in1 = graph.AddImage(a);
    uint32_t in2 = graph.AddImage(b);
    graph.AddGenerator(RandomImage(16, 3));
    graph.AddGenerator(b);
    // Ops up to 104 get no second input and read generator 1, which holds b, through
    // generatorIndex.
    bool combine = c.op <= 104;
    uint32_t id = graph.Add(c.op, in1, combine ? 0 : in2, {}, {c.p0, c.p1});
    graph.Node(id)->generatorIndex = 1;
    graph.Compute(id);
    std::vector<uint8_t> out = graph.Image(id);
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], PerByte(c.op, a[i], b[i], c.p0, c.p1))
          << "op " << int(c.op) << " p " << c.p0 << "," << c.p1 << " byte " << i << " of "
          << int(a[i]) << "," << int(b[i]);
    EXPECT_EQ(graph.Node(id)->state, kTexNodeComputed);
  }
}

TEST(TexGraphOperators, KnownValues) {
  // A 2 x 2 graph, so each image is 12 bytes and every expected byte can be written out by hand.
  Graph graph(2);
  graph.AddGenerator(std::vector<uint8_t>(12, 1));
  graph.AddGenerator(std::vector<uint8_t>(12, 2));
  graph.AddGenerator({0, 50, 100, 150, 200, 250, 7, 8, 9, 10, 11, 12});
  std::vector<uint8_t> ones(12, 1), ramp = {0, 1, 127, 128, 129, 200, 255, 255, 3, 4, 5, 6};
  uint32_t one = graph.AddImage(ones), mixed = graph.AddImage(ramp);
  struct Case {
    const char* name;
    uint8_t op;
    uint32_t input;
    uint32_t generator;
    float p0, p1;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"max of -1 and -2 is stored as 255", 103, one, 0, -1, -2, std::vector<uint8_t>(12, 255)},
      {"add of -1 and -2 clamps to 0", 101, one, 0, -1, -2, std::vector<uint8_t>(12, 0)},
      {"multiply by 2 saturates from 128",
       102,
       mixed,
       1,
       1,
       0,
       {0, 2, 254, 255, 255, 255, 255, 255, 6, 8, 10, 12}},
      {"add on no input gives the generator",
       101,
       0,
       2,
       5,
       1,
       {0, 50, 100, 150, 200, 250, 7, 8, 9, 10, 11, 12}},
      {"multiply on no input gives 0", 102, 0, 2, 1, 0, std::vector<uint8_t>(12, 0)},
  };
  for (const Case& c : cases) {
    // Every case adds a fresh node to the same graph, so the two image nodes stay shared across
    // cases.
    uint32_t id = graph.Add(c.op, c.input, 0, {}, {c.p0, c.p1});
    graph.Node(id)->generatorIndex = c.generator;
    graph.Compute(id);
    EXPECT_EQ(graph.Image(id), c.expected) << c.name;
  }
}

TEST(TexGraphOperators, InvertTwiceGivesBackTheInput) {
  Graph graph;
  std::vector<uint8_t> a = RandomImage(16, 5);
  uint32_t second = graph.Add(201, 2);
  // Node 2 inverts image node 3 and lists node 1 as its child. Node 1 inverts node 2 again, so
  // after one Compute of node 2 it must equal a.
  uint32_t first = graph.Add(201, 3, 0, {second});
  graph.AddImage(a);
  graph.Node(first)->state = kTexNodePending;
  graph.Compute(first);
  EXPECT_EQ(graph.Image(second), a);
}

std::vector<uint8_t> OffsetReference(const std::vector<uint8_t>& in, int size, float p0, float p1) {
  // The float cast truncates toward zero and the double modulo brings any result into 0..size-1.
  // For example 3.7 gives 3, -2.2 gives -2 and then 14, -17 gives 15, 40 gives 8 and 100 gives 4.
  int rows = ((static_cast<int>(p0) % size) + size) % size,
      columns = ((static_cast<int>(p1) % size) + size) % size;
  std::vector<uint8_t> out(in.size());
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      for (int c = 0; c < 3; ++c)
        out[(y * size + x) * 3 + c] =
            in[(((y + rows) % size) * size + (x + columns) % size) * 3 + c];
  return out;
}

TEST(TexGraphOperators, OffsetMovesRowsAndColumnsWithWrapAround) {
  const float cases[][2] = {{1, 0}, {-1, 0}, {-17, 0}, {0, 5}, {3.7f, -2.2f}, {40, 100}};
  for (const auto& p : cases) {
    Graph graph;
    std::vector<uint8_t> a = RandomImage(16, 6);
    uint32_t in = graph.AddImage(a);
    uint32_t id = graph.Add(203, in, 0, {}, {p[0], p[1]});
    graph.Compute(id);
    EXPECT_EQ(graph.Image(id), OffsetReference(a, 16, p[0], p[1])) << p[0] << "," << p[1];
  }
  // p0 = 1: output row y is input row y + 1, and the last row is input row 0; -17 is like -1.
  Graph graph;
  std::vector<uint8_t> a = RandomImage(16, 7);
  uint32_t in = graph.AddImage(a);
  uint32_t down = graph.Add(203, in, 0, {}, {1, 0});
  uint32_t up = graph.Add(203, in, 0, {}, {-17, 0});
  graph.Compute(down);
  graph.Compute(up);
  std::vector<uint8_t> outDown = graph.Image(down), outUp = graph.Image(up);
  // 48 bytes are one 16-texel row. So the first output row of "down" is input row 1 and its last
  // row is input row 0.
  EXPECT_TRUE(std::equal(outDown.begin(), outDown.begin() + 48, a.begin() + 48));
  EXPECT_TRUE(std::equal(outDown.end() - 48, outDown.end(), a.begin()));
  // -17 is 15 modulo 16, so the first output row of "up" is the last input row.
  EXPECT_TRUE(std::equal(outUp.begin(), outUp.begin() + 48, a.end() - 48));
}

// A real rounded to f32 through a volatile store, which no optimisation can fold away (two plain
// casts side by side lose their rounding to GCC 12's vectorizer), so the reference stays exact
// at -O3.
float F32(double value) {
  volatile float stored = static_cast<float>(value);
  return stored;
}

// The ripple resampling with its own wrap: the displaced coordinates stay within one turn of
// the image for amplitudes below 1, so adding or subtracting the size once wraps them.
std::vector<uint8_t> RippleReference(const std::vector<uint8_t>& in, int size, const float* p) {
  double s = static_cast<float>(size);
  // Wave counts are the truncated absolute values of p2 and p3. For example p3 = -1 gives ny = 1.
  long nx = std::labs(static_cast<long>(p[2])), ny = std::labs(static_cast<long>(p[3]));
  auto cosSteps = [](double steps) {
    long k = static_cast<long>(steps);
    // k % 4096 lies in -4095..4095, so the index lies in 1..8191. For example y = 4, s = 16 and ny
    // = 2 give 2048 steps and index 6144.
    return static_cast<double>(CosTable[4096 + k % 4096]);
  };
  auto wrap = [s](double v) {
    double w = F32(v);
    if (w < 0)
      w += s;
    else if (w >= s)
      w -= s;
    return F32(w);
  };
  std::vector<uint8_t> out(in.size());
  for (int y = 0; y < size; ++y) {
    // The horizontal shift depends only on the row, so it is computed once per row and scaled by
    // p0. The vertical shift below depends only on the column and is scaled by p1.
    float shift = F32(s * cosSteps(y / s * 4096 * ny) * p[0]);
    for (int x = 0; x < size; ++x) {
      float sx = wrap(x + static_cast<double>(shift));
      float sy = wrap(y + s * cosSteps(x / s * 4096 * nx) * p[1]);
      // wrap keeps sx below s in double, but rounding to float can land exactly on s. % size then
      // maps that case to column 0.
      int c0 = static_cast<int>(std::floor(sx)) % size,
          r0 = static_cast<int>(std::floor(sy)) % size;
      int c1 = (c0 + 1) % size, r1 = (r0 + 1) % size;
      double fc = sx - std::floor(sx), fr = sy - std::floor(sy);
      // Each corner is weighted by its own distance from the sample point, normalised by the
      // total. At fc = fr = 0, corner (c0, r0) gets 0 and the others get 1, 1 and sqrt 2, as the
      // zero-amplitude test spells out.
      double w[4] = {std::hypot(fc, fr), std::hypot(1 - fc, fr), std::hypot(fc, 1 - fr),
                     std::hypot(1 - fc, 1 - fr)};
      double total = w[0] + w[1] + w[2] + w[3];
      const int corners[4][2] = {{c0, r0}, {c1, r0}, {c0, r1}, {c1, r1}};
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 4; ++k)
          sum += in[(corners[k][1] * size + corners[k][0]) * 3 + c] * (w[k] / total);
        // Truncates the weighted sum, matching the operator's byte conversion.
        out[(y * size + x) * 3 + c] = static_cast<uint8_t>(sum);
      }
    }
  }
  return out;
}

class TexGraphRipple : public ::testing::Test {
 protected:
  // CosTable is filled once for the suite, before any ripple test or RippleReference reads it.
  static void SetUpTestSuite() { ASSERT_TRUE(InitCosTable()); }
};

TEST_F(TexGraphRipple, ZeroAmplitudesBlendTheRightLowerAndDiagonalNeighbours) {
  Graph graph;
  std::vector<uint8_t> a = RandomImage(16, 8);
  // With both amplitudes 0, every sample lands exactly on its texel. Only the right, lower and
  // diagonal neighbours then carry weight.
  uint32_t id = graph.Add(204, graph.AddImage(a), 0, {}, {0, 0, 3, 2});
  graph.Compute(id);
  std::vector<uint8_t> out = graph.Image(id);
  double total = 2 + std::sqrt(2.0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c) {
        double right = a[(y * 16 + (x + 1) % 16) * 3 + c],
               lower = a[(((y + 1) % 16) * 16 + x) * 3 + c];
        double diagonal = a[(((y + 1) % 16) * 16 + (x + 1) % 16) * 3 + c];
        // Example: right 10, lower 20 and diagonal 30 give 10 * 0.29289 + 20 * 0.29289 + 30 *
        // 0.41421 = 21.2, stored as 21.
        int expected =
            static_cast<int>(right / total + lower / total + diagonal * (std::sqrt(2.0) / total));
        EXPECT_NEAR(out[(y * 16 + x) * 3 + c], expected, 0) << x << "," << y;
      }
}

TEST_F(TexGraphRipple, DisplacesByTheTwoCosineWaves) {
  const float cases[][4] = {
      {0.1f, 0.05f, 3, 2}, {-0.2f, 0.3f, -1, 5}, {0.013f, -0.4f, 7, 0}, {0.5f, 0.5f, 1, 1}};
  // 256 is checked too, so the table steps and float rounding are exercised at the loader's
  // texture size as well as at 16.
  for (uint32_t size : {16u, 256u})
    for (const auto& p : cases) {
      Graph graph(size);
      std::vector<uint8_t> a = RandomImage(size, 9);
      uint32_t id = graph.Add(204, graph.AddImage(a), 0, {}, {p[0], p[1], p[2], p[3]});
      graph.Compute(id);
      ASSERT_EQ(graph.Image(id), RippleReference(a, size, p)) << size << " " << p[0] << "," << p[1];
    }
}

TEST_F(TexGraphRipple, AmplitudesBeyondAnyFloatSampleTheOrigin) {
  Graph graph;
  std::vector<uint8_t> a = RandomImage(16, 20);
  uint32_t id = graph.Add(204, graph.AddImage(a), 0, {}, {INFINITY, NAN, 1e30f, -1e30f});
  graph.Compute(id);
  std::vector<uint8_t> out = graph.Image(id);
  // Every sample point is (0, 0): weight 1 for texels (1, 0) and (0, 1), sqrt 2 for (1, 1).
  double total = 2 + std::sqrt(2.0);
  for (int c = 0; c < 3; ++c) {
    // Byte 3 is texel (1, 0), byte 48 starts row 1 and so is texel (0, 1), and byte 51 is texel
    // (1, 1).
    int expected = static_cast<int>(a[3 + c] / total + a[48 + c] / total +
                                    a[51 + c] * (std::sqrt(2.0) / total));
    for (size_t t = 0; t < 256; ++t) ASSERT_EQ(out[t * 3 + c], expected) << t;
  }
}

TEST(TexGraphOperators, BlurOfUniformValues) {
  for (int value : {200, 1, 0, 255}) {
    Graph graph;
    uint32_t id = graph.Add(205, graph.AddImage(std::vector<uint8_t>(16 * 16 * 3, value)));
    graph.Compute(id);
    // Nine equal neighbours sum to 9v, and 0.111111111 * 9v falls just below v. For example 1800 *
    // 0.111111111 = 199.9999998, which truncates to 199, so every v above 0 loses 1.
    std::vector<uint8_t> expected(16 * 16 * 3, value > 0 ? value - 1 : 0);
    EXPECT_EQ(graph.Image(id), expected) << value;
  }
}

TEST(TexGraphOperators, BlurAndEmbossSumTheNineNeighboursWithWrapAround) {
  const int kernels[4][9] = {{-2, -1, 0, -1, 1, 1, 0, 1, 2},
                             {0, -1, -2, 1, 1, -1, 2, 1, 0},
                             {2, 1, 0, 1, 1, -1, 0, -1, -2},
                             {0, 1, 2, -1, 1, 1, -2, -1, 0}};
  struct Case {
    uint8_t op;
    float p0;
    int kernel;  // -1 for the blur
  } cases[] = {{205, 0, -1}, {206, 0, 0}, {206, 1.9f, 0}, {206, 2, 1},
               {206, 3, 2},  {206, 4, 3}, {206, 9, 3},    {206, -5, 0}};
  const int size = 16;
  std::vector<uint8_t> a = RandomImage(size, 10);
  for (const Case& c : cases) {
    Graph graph;
    uint32_t id = graph.Add(c.op, graph.AddImage(a), 0, {}, {c.p0});
    graph.Compute(id);
    std::vector<uint8_t> out = graph.Image(id);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0;
          for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
              // Adding size before the modulo keeps the -1 neighbour of row or column 0 at index
              // 15 instead of a negative index.
              int value = a[((((y + j) + size) % size) * size + ((x + i) + size) % size) * 3 + ch];
              sum += c.kernel < 0 ? value : kernels[c.kernel][(j + 1) * 3 + (i + 1)] * value;
            }
          int expected =
              c.kernel < 0 ? static_cast<int>(0.111111111 * sum) : std::min(255, std::max(0, sum));
          ASSERT_EQ(out[(y * size + x) * 3 + ch], expected)
              << int(c.op) << " p0 " << c.p0 << " at " << x << "," << y;
        }
  }
}

TEST(TexGraphOperators, EmbossKeepsUniformAreas) {
  // Each kernel's nine weights add up to 1, so a flat 77 sums back to 77 for every direction.
  for (float direction : {1.0f, 2.0f, 3.0f, 4.0f}) {
    Graph graph;
    uint32_t id =
        graph.Add(206, graph.AddImage(std::vector<uint8_t>(16 * 16 * 3, 77)), 0, {}, {direction});
    graph.Compute(id);
    EXPECT_EQ(graph.Image(id), std::vector<uint8_t>(16 * 16 * 3, 77));
  }
}

TEST(TexGraphOperators, UnknownOperatorLeavesZeroAndStillComputesItsChildren) {
  Graph graph;
  uint32_t child = graph.Add(201, 2);
  // Node 2 has op 150, which no operator handles, and lists node 1 as its child; node 1 inverts
  // node 2. The zero image from node 2 therefore becomes 255 everywhere in node 1.
  uint32_t unknown = graph.Add(150, 3, 0, {child}, {1, 1});
  graph.AddImage(RandomImage(16, 11));
  graph.Node(child)->input1 = unknown;
  graph.Evaluate();
  EXPECT_EQ(graph.Image(unknown), std::vector<uint8_t>(graph.Bytes(), 0));
  EXPECT_EQ(graph.Image(child), std::vector<uint8_t>(graph.Bytes(), 255));
}

TEST(TexGraphOperators, ReadingItsOwnImageFiltersACopy) {
  Graph graph;
  std::vector<uint8_t> a = RandomImage(16, 12);
  // Node 1 names itself as its input and already holds a. Its expected image is the offset of a,
  // which holds only if the filter reads a copy while it writes its own buffer.
  uint32_t id = graph.Add(203, 1, 0, {}, {1, 0});
  graph.Node(id)->image = static_cast<uint8_t*>(malloc(a.size()));
  memcpy(graph.Node(id)->image, a.data(), a.size());
  graph.Compute(id);
  EXPECT_EQ(graph.Image(id), OffsetReference(a, 16, 1, 0));
}

TEST(TexGraphOrder, MarkingSetsEveryDescendantWaiting) {
  Graph graph;
  // 1 -> 2 -> 3, 1 -> 4 -> 3; 5 is unrelated.
  uint32_t root = graph.Add(201, 0, 0, {2, 4});
  graph.Add(201, root, 0, {3});
  graph.Add(207, 2, 4);
  graph.Add(201, root, 0, {3});
  uint32_t unrelated = graph.Add(201);
  // Marking follows the children lists from the root: nodes 2, 3 and 4 become Waiting, node 3 only
  // once although two paths reach it. The root itself and node 5 stay Pending.
  TexGraphMarkWaiting(graph.pool_, graph.Node(root));
  EXPECT_EQ(graph.Node(root)->state, kTexNodePending);
  for (uint32_t id : {2u, 3u, 4u}) EXPECT_EQ(graph.Node(id)->state, kTexNodeWaiting) << id;
  EXPECT_EQ(graph.Node(unrelated)->state, kTexNodePending);
}

TEST(TexGraphOrder, EmptyPoolDoesNothing) {
  Graph graph;
  testing::internal::CaptureStdout();
  graph.Evaluate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TexGraphOrder, NodesListedBeforeTheirInputsWaitForThem) {
  Graph graph;
  graph.AddGenerator(RandomImage(16, 13));
  graph.AddGenerator(RandomImage(16, 14));
  // Pool order: the sum first, then its inputs, then the roots: every node after its inputs all
  // the same, and a diamond (root 5 feeding 2 and 3, both feeding 1) computes the sum once.
  uint32_t sum = graph.Add(207, 2, 3, {}, {0.5f, 0.5f});
  uint32_t left = graph.Add(201, 5, 0, {sum});
  uint32_t right = graph.Add(202, 5, 0, {sum}, {0.5f});
  uint32_t other = graph.Add(101, 0, 0, {}, {0, 1});
  // With p = {0, 1}, both 101 roots drop their (absent) input and copy their generator unchanged.
  uint32_t root = graph.Add(101, 0, 0, {left, right}, {0, 1});
  graph.Node(other)->generatorIndex = 1;
  graph.Evaluate();
  std::vector<uint8_t> gen = graph.generatorPixels_[0], expected(graph.Bytes());
  for (size_t i = 0; i < expected.size(); ++i) {
    int inverted = 255 - gen[i], halved = static_cast<int>(gen[i] * 0.5);
    expected[i] = static_cast<uint8_t>(std::min(255.0, std::trunc(inverted * 0.5 + halved * 0.5)));
  }
  EXPECT_EQ(graph.Image(root), gen);
  EXPECT_EQ(graph.Image(other), graph.generatorPixels_[1]);
  EXPECT_EQ(graph.Image(sum), expected);
  for (uint32_t id : {sum, left, right, other, root})
    EXPECT_EQ(graph.Node(id)->state, kTexNodeComputed) << id;
}

TEST(TexGraphOrder, CycleIsReportedAndLeftUncomputedWhileTheRestIsComputed) {
  Graph graph;
  std::vector<uint8_t> a = RandomImage(16, 15);
  // 1 (root) -> 2 <-> 3 -> 4; 5 is an independent root; 6 lists itself.
  uint32_t root = graph.Add(201, 7, 0, {2});
  uint32_t loopA = graph.Add(201, root, 0, {3});
  uint32_t loopB = graph.Add(201, loopA, 0, {2, 4});
  uint32_t after = graph.Add(201, loopB);
  uint32_t independent = graph.Add(201, 7);
  uint32_t self = graph.Add(201, 7, 0, {6});
  graph.AddImage(a);
  // Image node 7 is made Pending and given children 1 and 5. The test expects both children to
  // read its bytes a and invert them.
  graph.Node(7)->state = kTexNodePending;
  graph.Node(7)->childCount = 2;
  graph.Node(7)->children[0] = root;
  graph.Node(7)->children[1] = independent;
  testing::internal::CaptureStdout();
  graph.Evaluate();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Texture nodes feeding each other in a cycle are left uncomputed: \"node2\" (id 2), "
            "\"node3\" (id 3)\n"
            "Texture nodes feeding each other in a cycle are left uncomputed: \"node6\" (id 6)\n");
  std::vector<uint8_t> inverted(a.size());
  for (size_t i = 0; i < a.size(); ++i) inverted[i] = static_cast<uint8_t>(255 - a[i]);
  EXPECT_EQ(graph.Image(root), inverted);
  EXPECT_EQ(graph.Image(independent), inverted);
  for (uint32_t id : {loopA, loopB, self}) {
    EXPECT_EQ(graph.Node(id)->image, nullptr) << id;
    EXPECT_EQ(graph.Node(id)->state, kTexNodeWaiting) << id;
  }
  // Fed only by the cycle, node 4 is computed from a black image.
  EXPECT_EQ(graph.Image(after), std::vector<uint8_t>(a.size(), 255));
}

TEST(TexGraphOrder, ReferencesThatNameNothingAreReportedAndReadAsBlack) {
  Graph graph;
  graph.AddGenerator(std::vector<uint8_t>(graph.Bytes(), 9));
  // Ids 99, 3000, 4000 and 70000 name no node of this four-node pool, and generator 7 does not
  // exist with one generator added. Each is reported in node order, then read as black or skipped.
  uint32_t badInput = graph.Add(201, 99, 0, {4000});
  uint32_t badGenerator = graph.Add(101, 0, 0, {}, {1, 1});
  graph.Node(badGenerator)->generatorIndex = 7;
  uint32_t badSecond = graph.Add(207, 0, 3000, {}, {1, 1});
  uint32_t beyondThePool = graph.Add(201, 0, 70000);
  graph.Node(badGenerator)->childCount = 1;
  graph.Node(badGenerator)->children[0] = beyondThePool;
  testing::internal::CaptureStdout();
  graph.Evaluate();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Texture node \"node1\" (id 1): input 99 names no node; a black image stands in.\n"
            "Texture node \"node1\" (id 1): output 4000 names no node; it is skipped.\n"
            "Texture node \"node2\" (id 2): generator 7 does not exist; a black image stands in.\n"
            "Texture node \"node3\" (id 3): input 3000 names no node; a black image stands in.\n"
            "Texture node \"node4\" (id 4): input 70000 names no node; a black image stands in.\n");
  EXPECT_EQ(graph.Image(badInput), std::vector<uint8_t>(graph.Bytes(), 255));
  EXPECT_EQ(graph.Image(badGenerator), std::vector<uint8_t>(graph.Bytes(), 0));
  EXPECT_EQ(graph.Image(badSecond), std::vector<uint8_t>(graph.Bytes(), 0));
  EXPECT_EQ(graph.Image(beyondThePool), std::vector<uint8_t>(graph.Bytes(), 255));
}

class TexGraphOutput : public GlTest {
 protected:
  // Level-0 uploads since the last call.
  static std::vector<TexUpload> LevelZeroUploads() {
    std::vector<TexUpload> found;
    for (const TexUpload& upload : RecordedUploads())
      if (upload.level == 0) found.push_back(upload);
    RecordedUploads().clear();
    return found;
  }

  static void ExpectTextureHolds(GLuint texture, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> rgba = ReadTextureRgba(texture, 0);
    ASSERT_EQ(rgba.size(), 256u * 256 * 4);
    for (size_t t = 0; t < 256 * 256; ++t)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(rgba[t * 4 + c], image[t * 3 + c]) << "texel " << t;
    GLint width = 0;
    // A 256-wide level 0 halves to width 1 at level 8 (256, 128, ..., 2, 1). A width of 1 there
    // shows that the whole mip chain was uploaded.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 8, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 1);
  }
};

TEST_F(TexGraphOutput, ChainRootFilterOutputUploadsTheFilteredImageWithItsMipChain) {
  Graph graph(256);
  graph.AddGenerator(RandomImage(256, 16));
  uint32_t root = graph.Add(101, 0, 0, {2}, {0, 1});
  uint32_t filter = graph.Add(201, root, 0, {3});
  uint32_t output = graph.AddOutput(filter, 1);
  RecordedUploads().clear();
  graph.Evaluate();
  // Nine uploads, levels 0 to 8, all for the one output texture.
  EXPECT_EQ(RecordedUploads().size(), 9u);
  std::vector<TexUpload> uploads = LevelZeroUploads();
  ASSERT_EQ(uploads.size(), 1u);
  // formatIndex 1 selects kFormats[1], GL_RGBA.
  EXPECT_EQ(uploads[0].internalFormat, GL_RGBA);
  EXPECT_EQ(uploads[0].width, 256);
  std::vector<uint8_t> inverted = graph.generatorPixels_[0];
  for (uint8_t& byte : inverted) byte = static_cast<uint8_t>(255 - byte);
  EXPECT_EQ(graph.Image(output), inverted);
  ExpectTextureHolds(graph.Node(output)->glTexture, inverted);
  GLint internalFormat = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
  EXPECT_EQ(internalFormat, GL_RGBA);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TexGraphOutput, ChildListedTwiceIsComputedAndUploadedTwice) {
  Graph graph(256);
  graph.AddGenerator(RandomImage(256, 17));
  // Node 2 is listed twice, so evaluation computes and uploads it twice: two level-0 uploads
  // instead of one.
  uint32_t root = graph.Add(101, 0, 0, {2, 2}, {0, 1});
  uint32_t output = graph.AddOutput(root);
  RecordedUploads().clear();
  graph.Evaluate();
  EXPECT_EQ(LevelZeroUploads().size(), 2u);
  ExpectTextureHolds(graph.Node(output)->glTexture, graph.generatorPixels_[0]);
}

TEST_F(TexGraphOutput, TwoRootsFeedingOneNodeComputeItOnce) {
  Graph graph(256);
  graph.AddGenerator(RandomImage(256, 18));
  graph.AddGenerator(RandomImage(256, 19));
  uint32_t first = graph.Add(101, 0, 0, {3}, {0, 1});
  uint32_t second = graph.Add(101, 0, 0, {3}, {0, 1});
  graph.Node(second)->generatorIndex = 1;
  uint32_t output = graph.AddOutput(first);
  // Node 3 is fed by both roots, through input1 and input2, and both list it as a child. It must
  // still be uploaded once and show input1's generator 0.
  graph.Node(output)->input2 = second;
  RecordedUploads().clear();
  graph.Evaluate();
  EXPECT_EQ(LevelZeroUploads().size(), 1u);
  ExpectTextureHolds(graph.Node(output)->glTexture, graph.generatorPixels_[0]);
}

TEST_F(TexGraphOutput, FormatOutsideTheTableUsesRowZero) {
  for (int8_t format : {int8_t{9}, int8_t{-1}}) {
    Graph graph(256);
    // The output has no input, so its image is black. Only the printed line and the GL_RGB upload
    // show the fallback.
    uint32_t output = graph.AddOutput(0, format);
    RecordedUploads().clear();
    testing::internal::CaptureStdout();
    graph.Evaluate();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Texture node \"node1\" (id 1): texture format " + std::to_string(format) +
                  " is not 0 to 8; format 0 is used.\n");
    std::vector<TexUpload> uploads = LevelZeroUploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].internalFormat, GL_RGB);
    ExpectTextureHolds(graph.Node(output)->glTexture, std::vector<uint8_t>(graph.Bytes(), 0));
  }
}

// Read as op - 101 and op - 201, these rows match the operators tested above: Add at 101, Y
// wavelength as the ripple's p[3] at 204, Direction as the emboss p0 at 206, two inputs at 207 and
// Min 2 at 210.
TEST(OperatorInfo, NamesTheOperators) {
  EXPECT_STREQ(kCombineOperatorInfo[0].name, "Add");
  EXPECT_STREQ(kCombineOperatorInfo[3].paramNames[1], "2. scale");
  EXPECT_STREQ(kFilterOperatorInfo[3].paramNames[3], "Y wavelength");
  EXPECT_STREQ(kFilterOperatorInfo[5].paramNames[0], "Direction (1-4)");
  EXPECT_EQ(kFilterOperatorInfo[6].inputCount, 2);
  EXPECT_STREQ(kFilterOperatorInfo[9].name, "Min 2");
}

}  // namespace
