// Numeric helpers shared by the engine, the texture generator and the document loaders: the
// rounding to a 32-bit float, the float-to-integer truncations, the floor remainder, the rand()
// scale and the cosine table's steps per radian. One of each, so that every caller converts a
// real the same way. Header only; nothing here allocates.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>

// Rounds a real to a 32-bit float, and the rounding holds at every optimisation level. Use it
// wherever a value is defined as rounded to f32 before further use (a per-frame factor, a colour
// times 255, a coordinate that is rounded and then worked on in double), in place of
// static_cast<float>:
//
//   const float fx = RoundF32(kCosStepsPerRadian * (0.2 * c1 + 0.8) / 50.26544);
//   const double scaled = RoundF32(component * 255.0);  // f32 value, widened again exactly
//
// A plain cast is not enough: GCC 12's basic-block vectorizer (on at -O2 and -O3) turns two
// neighbouring double -> float -> double conversions into one vector operation and drops the
// rounding, so the next step sees the unrounded double. The empty asm statement says the float
// may have changed in its register, so no pass can fold the pair; it emits no instruction. It
// does keep a loop that uses it from being vectorized, which a loop of such roundings rarely is
// anyway. Use it for every rounding the data's definition asks for, stored values included: the
// compiler may forward a stored float into a later double expression and fold the pair there.
inline float RoundF32(double value) {
  float rounded = static_cast<float>(value);
#if defined(__GNUC__) && defined(__SSE_MATH__)
  __asm__("" : "+x"(rounded));
#elif defined(__GNUC__)
  // x87 or another processor: going through memory stores the 32-bit value.
  __asm__("" : "+m"(rounded));
#else
  volatile float stored = rounded;
  rounded = stored;
#endif
  return rounded;
}

// Steps of 1/4096 turn per radian (4096 / 2pi, as the table's users have always written it).
constexpr double kCosStepsPerRadian = 651.8986469;

// rand() times this is a factor in [0, 1]. RAND_MAX is first rounded to a 32-bit float, so the
// factor is 2^-31 with glibc's RAND_MAX (never reaching 1.0) and 1/32767 where RAND_MAX is 32767
// (reaching 1.0).
constexpr float kRandMaxReciprocal = 1.0f / static_cast<float>(RAND_MAX);

// Truncation toward zero of a real to a signed integer that saturates: a value outside the
// integer's range gives the nearest limit and NaN gives 0, so that no document number can make
// the conversion undefined.
inline int32_t TruncSaturate32(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}
inline int64_t TruncSaturate64(double value) {
  if (!(value == value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// Truncation toward zero of a 32-bit float that gives the lowest integer for a value out of range
// or NaN, as the x86 conversion instruction does; the animated textures' pixels depend on that
// result, where TruncSaturate32 would give the other limit or 0.
inline int32_t TruncOrMin32(float x) {
  if (x >= -2147483648.0f && x < 2147483648.0f) return static_cast<int32_t>(x);
  return INT32_MIN;
}
inline int64_t TruncOrMin64(float x) {
  if (x >= -9223372036854775808.0f && x < 9223372036854775808.0f) return static_cast<int64_t>(x);
  return INT64_MIN;
}

// The remainder that takes the sign of a positive modulus (0..modulus-1), for offsets that wrap
// around an image in either direction.
inline int64_t FloorMod(int64_t value, int64_t modulus) {
  int64_t r = value % modulus;
  return r < 0 ? r + modulus : r;
}
