// Generator textures: images drawn from a handful of numbers (flat colour, sine plasma, radial
// blend, maze, bricks, noise). The generator-texture loader fills one TexGenerator per element of a
// document's first section and calls TexGenGenerate at once; the texture graph then combines the
// images. The caller owns the record, its parameter block and its pixels; nothing here allocates
// them or keeps a pointer to them.
#pragma once

#include <cstdint>

constexpr uint32_t kTexGenValueCount = 24;
// The generator-texture section holds at most this many entries.
constexpr uint32_t kTexGeneratorListCapacity = 248;

struct TexGenParams {
  uint32_t kind;                    // GeneratorInfo row 0..5; any other value draws nothing
  float values[kTexGenValueCount];  // in the order of the kind's paramNames, colours as R, G, B
};

struct TexGenerator {
  TexGenParams* params;
  uint8_t* pixels;  // size x size x 3 bytes (R, G, B), rows from row 0
};

// The generators of one document in section order; a texture-graph node names one by its index.
struct TexGeneratorList {
  uint32_t count;
  TexGenerator* entries[kTexGeneratorListCapacity];
};

struct GeneratorInfo {
  char name[32];
  uint32_t colourCount;
  uint32_t numberCount;
  char paramNames[8][32];  // the colours first, then the numbers
};

extern const GeneratorInfo kGeneratorInfo[6];

// Renders the parameter block's kind into pixels, which must hold size x size x 3 bytes. A kind
// above 5 leaves the pixels untouched. "Maze" needs MazeTilesInit to have run.
void TexGenGenerate(TexGenerator* generator, uint32_t size);

// Fills the values of kinds 0, 1 and 2 with numbers from the C library's rand().
void TexGenRandomizeParams(TexGenerator* generator);
