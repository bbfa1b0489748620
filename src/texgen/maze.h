// The "Maze" generator kind: a random grid of on and off corners laid over the image, each cell
// filled from one of 28 precomputed blend tiles, mirrored or transposed as its corner case needs.
// SetFixedGlState calls MazeTilesInit once at start-up; TexGenGenerate calls MazeGenerate for
// kind 3. The tiles are owned here and kept for the whole run.
#pragma once

#include <cstdint>

// Level k = 1..7 has side 2^k; the tile of level k and shape t (0..3) is entry (k - 1) * 4 + t,
// side x side bytes row by row. Null until MazeTilesInit.
extern uint8_t** MazeTiles;

// Entry i is the nearest integer to 255 * (1 - cos(i / 256 * pi / 2)); at most 253.
extern const uint8_t MazeEaseTable[256];

// Builds and eases the 28 tiles; a second call does nothing.
void MazeTilesInit();

// Fills one tile of side n with shape 0..3 before easing: 0 lights the top-left corner, 1 the
// bottom edge, 2 the top-right and bottom-left corners, 3 all but the top-left corner.
void MazeTileFill(uint8_t* tile, uint32_t n, uint32_t shape);

// Renders the maze of the parameter values (colour, size 1..7, field, fullness) into size x size
// RGB pixels. Pixels that no whole cell covers (a size that is not a multiple of the cell) are 0.
void MazeGenerate(const float* values, uint8_t* pixels, uint32_t size);
