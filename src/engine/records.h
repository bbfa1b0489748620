// The pooled records that more than one layer reads. TexNode: a node of the texture graph, made by
// the texture generator and read by the pass code for its OpenGL texture. DocumentPools: the eleven
// pools of one document, made by the document loaders and read by the frame renderer. Then the
// records through which the pass code finds its textures and its light: texture references,
// lights, image textures (also the render targets) and cube maps, each an element of its
// document's pool, filled by the document loaders and read at draw time; and the module-level
// MeshTexCoordSources, through which scene drawing hands the current mesh's texture-coordinate
// arrays to the pass code. The pools own their records; the OpenGL textures named here live until
// the process ends. No operations of their own.
#pragma once

#include <cstdint>

struct IdPool;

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

// The eleven pools of one document, in the order the frame renderer takes them. Each pool is made
// when the loader reaches its section; a pool never made stays null.
struct DocumentPools {
  IdPool* scenes;
  IdPool* materials;
  IdPool* lights;
  IdPool* texNodes;
  IdPool* curves;
  IdPool* dynTextures;
  IdPool* meshes;
  IdPool* images;
  IdPool* genmeshes;
  IdPool* textureRefs;
  IdPool* cubemaps;
};

// TextureRef::type values; every value other than these three names a Cubemap.
constexpr uint8_t kTextureRefTexNode = 0;
constexpr uint8_t kTextureRefImage = 1;
constexpr uint8_t kTextureRefDynTex = 2;

// What a material slot names: an element of the pool that `type` selects.
struct TextureRef {
  uint8_t type;
  uint32_t id;
};

// A positional light (w = 1). Each value is a ParamValue slot (a constant float or a curve id);
// curveBits byte 0 holds 0x80, 0x40, 0x20 for ambient red, green, blue and 0x10, 0x08, 0x04 for
// diffuse red, green, blue; byte 1 holds 0x80, 0x40, 0x20 for position x, y, z.
struct Light {
  uint32_t ambient[3];
  uint32_t diffuse[3];
  uint32_t position[3];
  uint8_t curveBits[2];
};

// A 2D texture loaded from an image, or a render target. `pixels` holds the decoded image only
// until the upload (a render target: the buffer given as its level 0); null afterwards.
struct ImageTexture {
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  uint32_t glTexture;
  int8_t formatIndex;
  uint8_t* pixels;
};

// A cube map (a GL_TEXTURE_CUBE_MAP texture, or without cube-map support a 2D texture of the -Z
// face). Faces in the order +X, -X, +Y, -Y, +Z, -Z, each null when missing; held until the upload.
struct Cubemap {
  uint32_t width;
  uint32_t height;
  uint32_t channels;
  uint32_t glTexture;
  int8_t formatIndex;
  uint8_t* faces[6];
};

// Texture-coordinate sets 0..3 of the mesh being drawn: client arrays of (s, t) pairs, and the
// buffer objects that replace them when the pass code is told to draw from buffer objects. A set
// that the mesh lacks is already replaced by its set 0 when the record is written.
struct MeshTexCoordSources {
  const float* texCoordPointers[4];
  uint32_t texCoordBuffers[4];
};

// Zero at program start; holds the sources of the last object drawn. Main thread only.
extern MeshTexCoordSources meshTexCoordSources;
