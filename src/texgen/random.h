// The texture generators' own random sequence, the same on every platform: the constants and
// output bits of the C standard's sample rand(). "Noise" and "Maze" reseed it from their seed
// parameter, so no image depends on what was generated before. One global state, main thread only.
#pragma once

#include <cstdint>

extern uint32_t TexGenRandomState;
// One step: advances the state and returns 0..32767.
uint32_t TexGenRandom();
