#include "engine/dyntex.h"

#include <GL/glew.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/console.h"
#include "engine/curve.h"
#include "engine/id_pool.h"
#include "engine/numeric.h"

const DynTexInfo kDynTexInfo[kDynTexKinds] = {
    {"Test 2d effect", 2, {"Test parameter1", "Test parameter2"}},
    {"Effect 1", 1, {"Step"}},
    {"Amoba", 1, {"Update"}},
    {"Rotate", 1, {"Step"}},
    {"Normalmap", 1, {"Time"}},
};

const float kPlasmaConstants[18] = {0.12f, 0.15f, 0.13f, 0.14f, 0.10f, 0.08f, 0.18f, 0.20f, 0.17f,
                                    0.22f, 0.12f, 0.20f, 0.10f, 0.12f, 0.09f, 0.07f, 0.13f, 0.135f};

namespace {

constexpr uint32_t kAmobaKind = 2;

// rand() scaled to [0, 1] in 32-bit floats.
inline float RandUnit() { return static_cast<float>(rand()) * kRandMaxReciprocal; }

// Cosine of an unsigned step count: entry 4096 + (k AND 4095).
inline float CosStepU(const float* table, uint32_t k) { return table[4096 + (k & 4095u)]; }

uint32_t BytesPerPixel(uint8_t bitsPerPixel) {
  if (bitsPerPixel == 24) return 3;
  if (bitsPerPixel == 8) return 1;
  return 0;
}

void RenderTestPattern(uint32_t width, uint32_t height, uint32_t bytes, const float* params,
                       uint8_t* out) {
  uint32_t t = static_cast<uint32_t>(TruncOrMin64(params[0] + params[1]));
  for (uint32_t r = 0; r < width; ++r) {
    for (uint32_t c = 0; c < height; ++c) {
      if (bytes == 3) {
        out[0] = static_cast<uint8_t>((r + t) % 255u);
        out[1] = static_cast<uint8_t>((c + t) % 255u);
        out[2] = static_cast<uint8_t>((r + c + t) % 255u);
        out += 3;
      } else {
        *out++ = static_cast<uint8_t>((r + c + t) % 255u);
      }
    }
  }
}

// Red and green are sums of two cosines scaled by 255; the sum can be negative or above 1, and
// the low byte of the truncated value is stored, so the pattern wraps.
void RenderNormalmap(uint32_t width, uint32_t height, const float* params, uint8_t* out) {
  uint32_t t = static_cast<uint32_t>(TruncOrMin32(params[0]));
  const float* table = CosTable;
  for (uint32_t r = 0; r < width; ++r) {
    float redRow = CosStepU(table, 10u * t + 10u * r);
    float greenRow = CosStepU(table, t + 1000u + r);
    for (uint32_t c = 0; c < height; ++c) {
      float red = 255.0f * (redRow + CosStepU(table, 10u * c + t));
      float green = 255.0f * (greenRow + CosStepU(table, 10u * t + 10000u + 10u * c));
      out[0] = static_cast<uint8_t>(TruncOrMin32(red));
      out[1] = static_cast<uint8_t>(TruncOrMin32(green));
      out[2] = 255;
      out += 3;
    }
  }
}

void AmobaSpread(uint32_t width, uint32_t height, uint32_t bytes, uint8_t* image) {
  // Tries pick pixels 1..size-2 in both directions; an image narrower than 3 has none to pick.
  if (width < 3 || height < 3) return;
  uint32_t tries = width * height / 8;
  float rowSpan = static_cast<float>(width - 3);
  float columnSpan = static_cast<float>(height - 3);
  for (uint32_t n = 0; n < tries; ++n) {
    uint32_t r = static_cast<uint32_t>(TruncOrMin32(rowSpan * RandUnit() + 1.0f));
    uint32_t c = static_cast<uint32_t>(TruncOrMin32(columnSpan * RandUnit() + 1.0f));
    // Only float rounding of a huge image could reach the border; its neighbours must exist.
    if (r > width - 2) r = width - 2;
    if (c > height - 2) c = height - 2;
    uint32_t i = r * height + c;
    uint32_t neighbours[4] = {i + 1, (r + 1) * height + c, i - 1, (r - 1) * height + c};
    if (bytes == 3) {
      const uint8_t* p = image + 3 * i;
      if (p[0] + p[1] + p[2] <= 32) continue;
      for (uint32_t k : neighbours) memcpy(image + 3 * k, p, 3);
    } else {
      if (image[i] <= 64) continue;
      for (uint32_t k : neighbours) image[k] = image[i];
    }
  }
}

void RenderAmoba(uint32_t width, uint32_t height, uint32_t bytes, const float* params, void** cell,
                 uint8_t* out) {
  AmobaState* state = cell ? static_cast<AmobaState*>(*cell) : nullptr;
  size_t size = static_cast<size_t>(width) * height * bytes;
  if (!state) {
    memset(out, 0, size);
    return;
  }
  int32_t step = TruncOrMin32(params[0]);
  if (TruncOrMin32(state->lastStep) != step) {
    state->lastStep = static_cast<float>(step);
    AmobaSpread(width, height, bytes, state->image);
  }
  memcpy(out, state->image, size);
}

// Per-frame values of the plasmas. Each named value is rounded to a float once, from a
// double-precision expression, through RoundF32: m1 and m2 are widened again for a[i], and a
// plain cast there loses its rounding to the vectorizer. The per-pixel work is done in floats,
// operation by operation in the order of the formulas, so that every truncation sees the same
// value on every machine.
struct Plasma {
  float a[6];
  float b[6];
  float fx;
  float fy;
};

void PlasmaWaves(float s, float m1, float m2, Plasma* plasma) {
  const float* p = kPlasmaConstants;
  for (int i = 0; i < 6; ++i) {
    double m = (i % 2 == 0) ? m1 : m2;
    double depth = p[12 + i];
    plasma->a[i] = RoundF32(kCosStepsPerRadian * p[i] * ((1.0 - depth) + depth * m));
    plasma->b[i] = RoundF32(kCosStepsPerRadian * p[6 + i] * s);
  }
}

// Table entry of the step count trunc(v): 4096 + (k rem 4096), the remainder truncating.
inline int32_t StepIndex(float v) { return 4096 + TruncOrMin32(v) % 4096; }

// Processors with AVX2 do the plasma rows eight pixels at a time, chosen at run time. Every lane
// does the float operations of the scalar code in the same order, with no fused multiply-add, so
// the frame is the same to the byte; the scalar code does the rest of a row and other machines.
#if defined(__x86_64__) || defined(__i386__)
#define QV_DYNTEX_AVX2 1
// Eight step indices at once. The conversion gives INT32_MIN for a value out of range, as
// TruncOrMin32 does; adding 4095 to a negative count before the mask and taking it off again makes
// the remainder truncate toward zero.
__attribute__((target("avx2"))) inline __m256i StepIndex8(__m256 v) {
  __m256i k = _mm256_cvttps_epi32(v);
  __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(k, 31), 20);
  __m256i rem =
      _mm256_sub_epi32(_mm256_and_si256(_mm256_add_epi32(k, bias), _mm256_set1_epi32(4095)), bias);
  return _mm256_add_epi32(rem, _mm256_set1_epi32(4096));
}

// The table entry of a[i] v + b[i] for eight values; multiply and add stay two roundings.
__attribute__((target("avx2"))) inline __m256 WaveCos8(const float* table, const Plasma& w, int i,
                                                       __m256 v) {
  __m256 angle = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(w.a[i]), v), _mm256_set1_ps(w.b[i]));
  return _mm256_i32gather_ps(table, StepIndex8(angle), 4);
}

// 63 (cos1 + 1)(cos2 + 1) of eight pixels, truncated and narrowed to bytes (0 to 252).
__attribute__((target("avx2"))) inline __m128i PlasmaChannel8(const float* table, const Plasma& w,
                                                              int k, __m256 x, __m256 y) {
  __m256 one = _mm256_set1_ps(1.0f);
  __m256 first = _mm256_add_ps(WaveCos8(table, w, 2 * k, x), one);
  __m256 second = _mm256_add_ps(WaveCos8(table, w, 2 * k + 1, y), one);
  __m256i value =
      _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(63.0f), first), second));
  __m128i words =
      _mm_packs_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
  return _mm_packus_epi16(words, words);
}

// Pixels of a row eight at a time; returns how many it wrote.
__attribute__((target("avx2"))) uint32_t PlasmaRowAvx2(const float* table, const Plasma& w,
                                                       const float* xs, const float* ys,
                                                       uint32_t count, uint32_t bytes,
                                                       uint8_t* out) {
  // Byte shuffles that interleave eight red, green and blue values into 24 bytes: the first 16
  // take red and green from one register (green in its high half) and blue from another.
  const __m128i fromRedGreen0 =
      _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i fromBlue0 =
      _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i fromRedGreen1 =
      _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i fromBlue1 =
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  uint32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    __m256 x = _mm256_loadu_ps(xs + c);
    __m256 y = _mm256_loadu_ps(ys + c);
    __m128i red = PlasmaChannel8(table, w, 0, x, y);
    if (bytes == 1) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c), red);
      continue;
    }
    __m128i green = PlasmaChannel8(table, w, 1, x, y);
    __m128i blue = PlasmaChannel8(table, w, 2, x, y);
    __m128i redGreen = _mm_unpacklo_epi64(red, green);
    __m128i first =
        _mm_or_si128(_mm_shuffle_epi8(redGreen, fromRedGreen0), _mm_shuffle_epi8(blue, fromBlue0));
    __m128i rest =
        _mm_or_si128(_mm_shuffle_epi8(redGreen, fromRedGreen1), _mm_shuffle_epi8(blue, fromBlue1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * c), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * c + 16), rest);
  }
  return c;
}

// X or Y of "Rotate" for a row, eight columns at a time; returns how many it wrote.
__attribute__((target("avx2"))) uint32_t RotateRowValuesAvx2(const float* table, float rowTerm,
                                                             const float* columns, float f,
                                                             float scale, float shift,
                                                             uint32_t count, float* values) {
  __m256 rowTerms = _mm256_set1_ps(rowTerm);
  __m256 fs = _mm256_set1_ps(f);
  __m256 scales = _mm256_set1_ps(scale);
  __m256 shifts = _mm256_set1_ps(shift);
  __m256 one = _mm256_set1_ps(1.0f);
  uint32_t c = 0;
  for (; c + 8 <= count; c += 8) {
    __m256 angle = _mm256_mul_ps(_mm256_add_ps(rowTerms, _mm256_loadu_ps(columns + c)), fs);
    __m256 cosine = _mm256_i32gather_ps(table, StepIndex8(angle), 4);
    _mm256_storeu_ps(values + c,
                     _mm256_add_ps(_mm256_mul_ps(scales, _mm256_sub_ps(one, cosine)), shifts));
  }
  return c;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

inline uint8_t PlasmaChannel(const float* table, const Plasma& w, int k, float x, float y) {
  float first = table[StepIndex(w.a[2 * k] * x + w.b[2 * k])] + 1.0f;
  float second = table[StepIndex(w.a[2 * k + 1] * y + w.b[2 * k + 1])] + 1.0f;
  return static_cast<uint8_t>(TruncOrMin32(63.0f * first * second));
}

// One row of pixels from its X and Y values; channel k reads a[2k] X + b[2k] and
// a[2k+1] Y + b[2k+1]. The values are 0 to 252.
void PlasmaRow(const float* table, const Plasma& w, const float* xs, const float* ys,
               uint32_t count, uint32_t bytes, uint8_t* out) {
  uint32_t c = 0;
#if defined(QV_DYNTEX_AVX2)
  if (HasAvx2()) c = PlasmaRowAvx2(table, w, xs, ys, count, bytes, out);
#endif
  for (; c < count; ++c) {
    for (uint32_t k = 0; k < bytes; ++k) {
      out[bytes * c + k] = PlasmaChannel(table, w, static_cast<int>(k), xs[c], ys[c]);
    }
  }
}

// Work arrays of one frame: two of values that depend only on the column, and the X and Y
// values of the current row.
struct PlasmaArrays {
  float* columnA;
  float* columnB;
  float* xs;
  float* ys;
};

bool PlasmaArraysTake(uint32_t height, PlasmaArrays* arrays) {
  float* block = static_cast<float*>(malloc(4 * static_cast<size_t>(height) * sizeof(float)));
  if (!block) {
    ConsolePrintf("Out of memory rendering an animated texture.\n");
    return false;
  }
  arrays->columnA = block;
  arrays->columnB = block + height;
  arrays->xs = block + 2 * static_cast<size_t>(height);
  arrays->ys = block + 3 * static_cast<size_t>(height);
  return true;
}

void RenderEffect1(uint32_t width, uint32_t height, uint32_t bytes, const float* params,
                   uint8_t* out) {
  float s = 0.5f * params[0];
  double sd = s;
  double c1 = cos(0.11 * sd);
  float g = RoundF32(sin(0.1 * sd) + 1.88);
  float phi = RoundF32(0.01 * sd);
  float m11 = RoundF32(g * cos(static_cast<double>(phi)));
  float m12 = RoundF32(g * sin(static_cast<double>(phi)));
  float m22 = RoundF32(g * (1.0 - cos(static_cast<double>(phi))));
  float m1 = RoundF32(cos(0.13 * sd + 6.0));
  float m2 = RoundF32(cos(0.17 * sd + 8.0));
  Plasma w;
  PlasmaWaves(s, m1, m2, &w);
  w.fx = RoundF32(kCosStepsPerRadian * (0.2 * c1 + 0.8) / 50.26544);
  w.fy = RoundF32(kCosStepsPerRadian * (0.3 * c1 + 0.7) / 67.0205866);

  PlasmaArrays arrays;
  if (!PlasmaArraysTake(height, &arrays)) {
    memset(out, 0, static_cast<size_t>(width) * height * bytes);
    return;
  }
  const float* table = CosTable;
  // X = M11 U + M12 V and Y = M12 U + M22 V: the products with U are column terms.
  float uShift = 0.06f * s;
  for (uint32_t c = 0; c < height; ++c) {
    float u = 63.0f * (1.0f - table[StepIndex(static_cast<float>(c) * w.fy)]) + uShift;
    arrays.columnA[c] = m11 * u;
    arrays.columnB[c] = m12 * u;
  }
  float vShift = 0.08f * s;
  for (uint32_t r = 0; r < width; ++r) {
    float v = 63.0f * (1.0f - table[StepIndex(static_cast<float>(r) * w.fx)]) + vShift;
    float m12v = m12 * v;
    float m22v = m22 * v;
    for (uint32_t c = 0; c < height; ++c) {
      arrays.xs[c] = arrays.columnA[c] + m12v;
      arrays.ys[c] = arrays.columnB[c] + m22v;
    }
    PlasmaRow(table, w, arrays.xs, arrays.ys, height, bytes, out);
    out += static_cast<size_t>(height) * bytes;
  }
  free(arrays.columnA);
}

// X or Y of "Rotate" for each column of a row: scale (1 - cos(trunc((rowTerm + column) f))) +
// shift.
void RotateRowValues(const float* table, float rowTerm, const float* columns, float f, float scale,
                     float shift, uint32_t count, float* values) {
  uint32_t c = 0;
#if defined(QV_DYNTEX_AVX2)
  if (HasAvx2()) c = RotateRowValuesAvx2(table, rowTerm, columns, f, scale, shift, count, values);
#endif
  for (; c < count; ++c) {
    values[c] = scale * (1.0f - table[StepIndex((rowTerm + columns[c]) * f)]) + shift;
  }
}

void RenderRotate(uint32_t width, uint32_t height, uint32_t bytes, const float* params,
                  uint8_t* out) {
  float s = 0.5f * params[0];
  double sd = s;
  double c1 = cos(0.11 * sd);
  float a = RoundF32((sin(0.1 * sd) + 1.88) * 20.0);
  float theta = RoundF32(0.15 * sd);
  float sinTheta = sinf(theta);
  float cosTheta = cosf(theta);
  float d = RoundF32(1.0 - cos(static_cast<double>(theta)));
  float m1 = RoundF32(cos(0.13 * sd) + 6.0);
  float m2 = RoundF32(cos(0.17 * sd) + 8.0);
  Plasma w;
  PlasmaWaves(s, m1, m2, &w);
  w.fx = RoundF32(kCosStepsPerRadian * (0.0024543671875 * c1 + 0.00981746875));
  w.fy = RoundF32(kCosStepsPerRadian * (0.0027611630859375 * c1 + 0.0064427138671875));

  PlasmaArrays arrays;
  if (!PlasmaArraysTake(height, &arrays)) {
    memset(out, 0, static_cast<size_t>(width) * height * bytes);
    return;
  }
  const float* table = CosTable;
  for (uint32_t c = 0; c < height; ++c) {
    arrays.columnA[c] = static_cast<float>(c) * cosTheta;
    arrays.columnB[c] = static_cast<float>(c) * sinTheta;
  }
  // 63 A (1 - cos) + 0.08 s A, multiplied in that order.
  float scale = 63.0f * a;
  float xShift = 0.08f * s * a;
  float yShift = 0.06f * s * a;
  for (uint32_t r = 0; r < width; ++r) {
    RotateRowValues(table, static_cast<float>(r) * sinTheta, arrays.columnA, w.fx, scale, xShift,
                    height, arrays.xs);
    RotateRowValues(table, static_cast<float>(r) * d, arrays.columnB, w.fy, scale, yShift, height,
                    arrays.ys);
    PlasmaRow(table, w, arrays.xs, arrays.ys, height, bytes, out);
    out += static_cast<size_t>(height) * bytes;
  }
  free(arrays.columnA);
}

}  // namespace

bool DynTexStateCreate(uint32_t kind, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                       void** cell) {
  if (kind != kAmobaKind || !cell) return true;
  *cell = nullptr;
  uint32_t bytes = BytesPerPixel(bitsPerPixel);
  if (bytes == 0) return true;
  size_t pixels = static_cast<size_t>(width) * height;
  AmobaState* state = static_cast<AmobaState*>(malloc(sizeof(AmobaState)));
  uint8_t* image = static_cast<uint8_t*>(calloc(pixels * bytes, 1));
  if (!state || !image) {
    ConsolePrintf("Out of memory for an animated texture of %ux%u.\n", width, height);
    free(state);
    free(image);
    return false;
  }
  state->image = image;
  state->lastStep = 0.0f;
  *cell = state;

  srand(5);
  uint32_t n = width * height;
  float area = static_cast<float>(n);
  // A random factor of 1.0 (possible where RAND_MAX rounds up to it) would put a dot one past the
  // image; such a dot lands on the last pixel instead.
  for (uint32_t dot = 0; dot < n / 400; ++dot) {
    if (bytes == 3) {
      uint32_t i = static_cast<uint32_t>(TruncOrMin32(RandUnit() * area));
      if (i >= n) i = n - 1;
      for (int channel = 0; channel < 3; ++channel) {
        image[3 * i + channel] = static_cast<uint8_t>(TruncOrMin32(RandUnit() * 256.0f));
      }
    } else {
      float x = RandUnit();
      float y = RandUnit();
      uint32_t i = static_cast<uint32_t>(TruncOrMin32(x * area));
      if (i >= n) i = n - 1;
      image[i] = static_cast<uint8_t>(TruncOrMin32(y * 192.0f + 64.0f));
    }
  }
  return true;
}

void DynTexStateFree(uint32_t kind, uint32_t, uint32_t, uint8_t, void** cell) {
  if (kind != kAmobaKind || !cell || !*cell) return;
  AmobaState* state = static_cast<AmobaState*>(*cell);
  free(state->image);
  free(state);
  *cell = nullptr;
}

void DynTexRender(uint32_t kind, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                  const float* params, void** cell, uint8_t* out) {
  uint32_t bytes = BytesPerPixel(bitsPerPixel);
  size_t size = (static_cast<size_t>(width) * height * bitsPerPixel) >> 3;
  switch (bytes == 0 ? kDynTexKinds : kind) {
    case 0:
      RenderTestPattern(width, height, bytes, params, out);
      return;
    case 1:
      RenderEffect1(width, height, bytes, params, out);
      return;
    case 2:
      RenderAmoba(width, height, bytes, params, cell, out);
      return;
    case 3:
      RenderRotate(width, height, bytes, params, out);
      return;
    case 4:
      if (bytes == 3) {
        RenderNormalmap(width, height, params, out);
        return;
      }
      break;
    default:
      break;
  }
  // What has no pattern of its own shows black rather than whatever the buffer held.
  memset(out, 0, size);
}

void DynTexUpdate(uint32_t dynTexId, IdPool* dynTextures, IdPool* curves, uint32_t time,
                  uint8_t usePbo) {
  DynTex* d = IdPoolGetAs<DynTex>(dynTexId, dynTextures);
  if (!d) return;
  float params[2] = {0.0f, 0.0f};
  int count = (d->kind == 0 || d->kind >= kDynTexKinds) ? 2 : 1;
  for (int i = 0; i < count; ++i) params[i] = ParamValueGet(d->paramCurves[i], true, time, curves);

  size_t size = (static_cast<size_t>(d->height) * d->width * d->bitsPerPixel) >> 3;
  GLenum format = d->bitsPerPixel == 24 ? GL_RGB : GL_LUMINANCE;
  GLsizei width = static_cast<GLsizei>(d->width);
  GLsizei height = static_cast<GLsizei>(d->height);
  if (usePbo == 1) {
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, d->pbo);
    glBufferDataARB(GL_PIXEL_UNPACK_BUFFER_ARB, static_cast<GLsizeiptrARB>(size), nullptr,
                    GL_STREAM_DRAW_ARB);
    void* memory = glMapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, GL_WRITE_ONLY_ARB);
    if (memory) {
      DynTexRender(d->kind, d->width, d->height, d->bitsPerPixel, params, d->state,
                   static_cast<uint8_t*>(memory));
      glUnmapBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB);
      glBindTexture(GL_TEXTURE_2D, d->glTexture);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, nullptr);
      glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
      return;
    }
    // A buffer that cannot be mapped: the frame goes through client memory instead.
    glBindBufferARB(GL_PIXEL_UNPACK_BUFFER_ARB, 0);
  }
  uint8_t* frame = static_cast<uint8_t*>(malloc(size));
  if (!frame) {
    ConsolePrintf("Out of memory updating animated texture %u.\n", dynTexId);
    return;
  }
  DynTexRender(d->kind, d->width, d->height, d->bitsPerPixel, params, d->state, frame);
  glBindTexture(GL_TEXTURE_2D, d->glTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, frame);
  free(frame);
}
