// The document walk for the document targets: LoadDocument on a package that holds the document
// object under test beside a small mesh and image, which the seed documents name, so that the
// mesh and image loaders run inside the walk too. The walk's records live for a whole run in the
// player and are never freed there; here the pools, the mesh blobs and the OpenGL objects are
// released after each input, and what else the records hold is kept out of the leak report.
#pragma once

#include <sanitizer/lsan_interface.h>
#include <tinyxml.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "engine/records.h"
#include "engine/timeline.h"
#include "fuzz_gl.h"
#include "fuzz_support.h"
#include "player/document.h"
#include "player/document_read.h"

// Three vertices with one texture-coordinate set and one triangle.
inline std::string FuzzMeshBlob() {
  std::string blob;
  auto u32 = [&](uint32_t value) {
    for (int i = 0; i < 4; ++i) blob += char(value >> (8 * i));
  };
  u32(3);
  blob += char(1);
  blob += std::string(3 * (12 + 8 + 12), '\0');
  for (uint32_t index : {0u, 1u, 2u}) u32(index);
  return blob;
}

// A 2 x 2 BMP, 24 bits per pixel, rows padded to 8 bytes.
inline std::string FuzzImageBmp() {
  std::string bmp;
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp += char(value >> (8 * i));
  };
  bmp += "BM";
  put(54 + 16, 4);
  put(0, 4);
  put(54, 4);
  put(40, 4);
  put(2, 4);
  put(2, 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(16, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  for (int row = 0; row < 2; ++row) bmp += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
  return bmp;
}

inline bool FuzzLoadDocument(const std::string& object, bool demo) {
  const FuzzGl& gl = FuzzGlContext();
  static const std::string mesh = FuzzCompressedObject(FuzzMeshBlob());
  static const std::string image = FuzzImageBmp();
  std::string package =
      FuzzPackage({{DocumentName(demo), object}, {"mesh.bin", mesh}, {"image.bmp", image}});
  FILE* packageFile =
      FuzzOpenBytes(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  TiXmlDocument document;
  DocumentPools pools = {};
  std::unique_ptr<TimelineBlock> block = std::make_unique<TimelineBlock>();
  memset(block.get(), 0, sizeof(TimelineBlock));
  __lsan_disable();
  bool loaded = LoadDocument(&document, DocumentName(demo), &pools, block.get(), packageFile,
                             &gl.caps, &gl.formats, demo);
  __lsan_enable();
  fclose(packageFile);
  if (loaded) {
    FUZZ_CHECK(pools.scenes && pools.materials && pools.lights && pools.texNodes && pools.curves &&
               pools.dynTextures && pools.meshes && pools.images && pools.genmeshes &&
               pools.textureRefs && pools.cubemaps);
  }
  if (pools.meshes) {
    for (uint32_t position = 1; position <= pools.meshes->count; ++position) {
      free(static_cast<Mesh*>(IdPoolGetAt(position, pools.meshes))->blob);
    }
  }
  IdPool* all[] = {pools.scenes,    pools.materials,   pools.lights,  pools.texNodes,
                   pools.curves,    pools.dynTextures, pools.meshes,  pools.images,
                   pools.genmeshes, pools.textureRefs, pools.cubemaps};
  for (IdPool* pool : all) IdPoolDestroy(pool);
  FuzzGlDeleteObjects();
  return loaded;
}
