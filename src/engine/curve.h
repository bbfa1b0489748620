// Animation curves and the shared cosine table. Curves live in a document's curve pool (filled by
// the curve section loader) and are evaluated by the timeline, scenes, manipulators, materials,
// lights, generated meshes and animated textures through ParamValueGet. CosTable is built once at
// start-up by InitCosTable and read by every per-pixel and per-vertex loop that needs a cosine.
#pragma once

#include <cstdint>

#include "engine/numeric.h"

struct IdPool;

constexpr int kCurveMaxSegments = 16;
constexpr int kCurveSegmentParams = 24;

struct Curve {
  uint8_t valueType;
  uint8_t segmentCount;  // 0..16; a larger count is read as 16
  uint32_t segmentTypes[kCurveMaxSegments];
  uint32_t segmentLengths[kCurveMaxSegments];
  float segmentParams[kCurveMaxSegments][kCurveSegmentParams];
  uint8_t loopMode;
  float loopBegin;
  float loopEnd;
  float cachedValue;
  uint32_t cachedTime;
};

// Value of the curve at time t (hundredths of a second); updates the curve's one-entry cache.
float CurveEvaluate(Curve* curve, uint32_t time);

// The ParamValue rule: a constant float, or the id of a curve in `curves` evaluated at `time`;
// an id that names no curve (or a null pool) gives 0.0.
float ParamValueGet(uint32_t slot, bool isCurve, uint32_t time, const IdPool* curves);

// 8192 entries, entry i = cos(i * 3.14159265 / 2048): two full turns of 4096 steps each.
extern float* CosTable;
// Allocates and fills CosTable; returns false (with a console line) when memory is short.
bool InitCosTable();

// Cosine of a step count k of 1/4096 turn, by the shared lookup convention: entry 4096 + (k rem
// 4096) with the truncating remainder, so negative counts land in the table's first turn.
inline float CosTableLookup(int32_t k) { return CosTable[4096 + (k % 4096)]; }

// cos(x) on the table's 4096-step circle: the step count is x * 651.8986469, formed in double
// precision and truncated toward zero.
inline float CosTableRadians(double x) {
  return CosTableLookup(TruncSaturate32(x * kCosStepsPerRadian));
}

struct CurveTypeInfo {
  char name[32];
  char formula[48];
  uint8_t paramCount;
  char paramNames[24][32];
};

extern const CurveTypeInfo kCurveTypeInfo[6];
extern const char kCurveLoopModeNames[3][32];
extern const char kValueTypeNames[2][32];
