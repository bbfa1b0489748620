// Animated textures: OpenGL textures whose image is computed on the processor from one or two
// animatable parameters. The animated-texture loader makes each DynTex, its per-kind state
// (DynTexStateCreate) and its first frame (DynTexRender); afterwards the pass code calls
// DynTexUpdate whenever a pass draws the texture at a time other than its lastUpdate, which
// evaluates the parameters, renders a frame and replaces the texture's image, through the
// texture's pixel-unpack buffer when it has one. Records live in the document's animated-texture
// pool; the state cell and its AmobaState belong to the texture. Main thread only: the "Amoba"
// kind draws on the C library's shared rand() sequence.
#pragma once

#include <cstdint>

struct IdPool;

constexpr uint32_t kDynTexKinds = 5;
constexpr int kDynTexParams = 32;

struct DynTex {
  char name[32];
  uint32_t kind;   // 0 "Test 2d effect", 1 "Effect 1", 2 "Amoba", 3 "Rotate", 4 "Normalmap"
  uint32_t width;  // square: 64, 128, 256 or 512
  uint32_t height;
  uint8_t bitsPerPixel;                 // 24 (red, green, blue) or 8 (luminance)
  uint32_t paramCurves[kDynTexParams];  // curve ids of the kind's parameters; 0 = none
  uint32_t glTexture;                   // GL_TEXTURE_2D, level 0 of width x height
  int8_t formatIndex;   // TextureFormatTable index of the loading document's first upload
  uint32_t pbo;         // pixel-unpack buffer of one frame, when the document has them
  uint32_t lastUpdate;  // time of the last render; 65535 after loading
  void** state;         // one-pointer cell: the AmobaState of kind 2, unused otherwise
};

// State of kind 2 "Amoba": its dots grow one random step whenever the integer part of the
// parameter changes.
struct AmobaState {
  uint8_t* image;  // width x height x (3 or 1) bytes
  float lastStep;  // integer step of the last change
};

// Name record of an animated-texture kind; the loader reads paramCount.
struct DynTexInfo {
  char name[32];
  uint8_t paramCount;
  char paramNames[32][32];
};

extern const DynTexInfo kDynTexInfo[kDynTexKinds];

// Frequency scales (0..5), phase rates (6..11) and modulation depths (12..17) of the six cosine
// lookups of the plasma kinds: red first, red second, green first, green second, blue first,
// blue second.
extern const float kPlasmaConstants[18];

// Kind 2 makes an AmobaState with its seeded dots (srand(5)) and stores it in *cell; the other
// kinds store nothing. Returns false, with one console line, when memory runs out (the cell then
// holds null and the texture renders black).
bool DynTexStateCreate(uint32_t kind, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                       void** cell);
// Releases what DynTexStateCreate stored (kind 2); the cell itself stays with the caller.
void DynTexStateFree(uint32_t kind, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                     void** cell);

// Writes one frame of width x height x bitsPerPixel / 8 bytes to out from the parameter values
// (two for kind 0, one for the others). Rows of `height` pixels, row r = 0 first. A kind above 4,
// kind 4 at 8 bits per pixel, a depth other than 8 or 24 bits, and "Amoba" without its state
// give a black frame.
void DynTexRender(uint32_t kind, uint32_t width, uint32_t height, uint8_t bitsPerPixel,
                  const float* params, void** cell, uint8_t* out);

// Renders animated texture `dynTexId` at `time` (its parameters evaluated from `curves`) and
// replaces its image on the bound texture unit: through its pixel-unpack buffer when usePbo is 1,
// else from a frame-sized buffer taken and released here. An id that names none does nothing.
// Leaves the texture bound to GL_TEXTURE_2D and no unpack buffer bound. The caller updates
// lastUpdate.
void DynTexUpdate(uint32_t dynTexId, IdPool* dynTextures, IdPool* curves, uint32_t time,
                  uint8_t usePbo);
