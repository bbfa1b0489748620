// The texture graph: nodes that combine an input image with a generator image (operators 101 to
// 104), filter one or two input images (201 to 210) or copy their input into an OpenGL texture
// with a full mip chain (255, output). The texture-graph loader fills a document's texNodes pool
// and calls TexGraphEvaluate once, with the OpenGL context current; afterwards materials bind the
// output nodes' glTexture. Node images are allocated here on first computation and belong to the
// node (they are kept for the rest of the run); the pool and the generators stay the caller's.
#pragma once

#include <cstdint>

#include "engine/records.h"

struct IdPool;
struct TexGeneratorList;
struct TextureFormatTable;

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
