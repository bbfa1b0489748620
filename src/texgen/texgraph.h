// The texture graph: nodes that combine an input image with a generator image (operators 101 to
// 104), filter one or two input images (201 to 210) or copy their input into an OpenGL texture
// with a full mip chain (255, output). The texture-graph loader fills a document's texNodes pool
// and calls TexGraphEvaluate once, with the OpenGL context current; afterwards materials bind the
// output nodes' glTexture. Node images are allocated here on first computation and belong to the
// node (they are kept for the rest of the run); the pool and the generators stay the caller's.
#pragma once

#include <cstdint>

struct IdPool;
struct TexGeneratorList;
struct TextureFormatTable;

constexpr uint32_t kTexNodeMaxChildren = 255;
constexpr uint32_t kTexNodeParamCount = 9;

// Node states.
constexpr uint8_t kTexNodeComputed = 0;
constexpr uint8_t kTexNodePending = 1;
constexpr uint8_t kTexNodeWaiting = 2;

struct TexNode {
  uint8_t op;  // 101..104, 201..210 or 255; any other value computes nothing
  char name[32];
  uint32_t generatorIndex;  // operators 101..104: index into the generator list
  float params[kTexNodeParamCount];
  uint32_t input1;  // node ids, 0 for none (a black image stands in)
  uint32_t input2;  // read by operators 207..210 only
  uint8_t childCount;
  uint32_t children[kTexNodeMaxChildren];  // ids of the nodes that take this one as an input
  uint8_t* image;                          // size x size x 3 bytes once computed
  uint32_t glTexture;                      // output nodes only
  int8_t formatIndex;                      // output nodes: TextureFormatTable row
  uint8_t state;
};

struct OperatorInfo {
  char name[32];
  uint8_t inputCount;
  uint8_t paramCount;
  char paramNames[8][32];
};

// Rows for operators 101 + row and 201 + row; the output operator has no row.
extern const OperatorInfo kCombineOperatorInfo[4];
extern const OperatorInfo kFilterOperatorInfo[10];

// Computes every node of the pool at size x size, each after its inputs, depth first from the
// nodes that no children list names. Reports nodes that name missing nodes, generators or
// formats, and sets aside nodes whose children lists form a cycle (left uncomputed; nodes fed by
// them see a black image), one console line each.
void TexGraphEvaluate(IdPool* texNodes, const TexGeneratorList* generators, uint32_t size,
                      const TextureFormatTable* formatTable);

// Sets every descendant of the node (through children) to waiting.
void TexGraphMarkWaiting(IdPool* texNodes, TexNode* node);

// Computes the node, marks it computed, then computes at once each child whose inputs are all
// computed.
void TexGraphComputeNode(IdPool* texNodes, const TexGeneratorList* generators, uint32_t size,
                         TexNode* node, const TextureFormatTable* formatTable);
