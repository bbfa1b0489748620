// Reads fuzzed mesh objects (the inflated MeshBlob: n, k, positions, k texture-coordinate sets,
// normals, u32 indices to the end) twice: MeshBlobLayout on the bytes themselves, and the mesh
// loader on a package holding them compressed, with buffer objects for inputs of odd length (the
// demo document's path) and client arrays for the others. Both must agree with an independent
// reading of the layout: a blob is good when it stores at least one texture-coordinate set, is as
// long as its counts say, and every index is below n; a good blob becomes a mesh of its counts
// whose arrays lie inside it, any other one a mesh that draws nothing.
#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "fuzz_gl.h"
#include "fuzz_support.h"
#include "player/load_meshes.h"

namespace {

uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

struct Expected {
  bool good;
  uint32_t vertexCount;
  uint32_t sets;
  uint64_t indicesOffset;
  uint32_t indexCount;
};

Expected ReadIndependently(const uint8_t* data, size_t size) {
  Expected expected = {};
  if (size < 5) return expected;
  expected.vertexCount = LittleEndian32(data);
  expected.sets = data[4];
  expected.indicesOffset = 5 + uint64_t(expected.vertexCount) * (24 + 8 * uint64_t(expected.sets));
  if (expected.sets == 0 || expected.indicesOffset > size) return expected;
  expected.indexCount = uint32_t((size - expected.indicesOffset) / 4);
  for (uint32_t i = 0; i < expected.indexCount; ++i) {
    if (LittleEndian32(data + expected.indicesOffset + 4 * uint64_t(i)) >= expected.vertexCount) {
      return expected;
    }
  }
  expected.good = true;
  return expected;
}

void CheckLayout(const uint8_t* data, size_t size, const Expected& expected) {
  MeshBlob layout;
  const char* message = nullptr;
  bool good = MeshBlobLayout(data, uint32_t(size), &layout, &message);
  FUZZ_CHECK(good == expected.good);
  if (!good) {
    FUZZ_CHECK(message != nullptr);
    return;
  }
  const uint64_t n = expected.vertexCount;
  FUZZ_CHECK(layout.vertexCount == n && layout.storedSets == expected.sets);
  FUZZ_CHECK(layout.texCoordSetCount == std::min(expected.sets, 4u));
  FUZZ_CHECK(layout.positionsOffset == 5);
  for (uint32_t j = 0; j < layout.texCoordSetCount; ++j) {
    FUZZ_CHECK(layout.texCoordOffsets[j] == 5 + 12 * n + 8 * n * j);
  }
  FUZZ_CHECK(layout.normalsOffset == 5 + (12 + 8 * uint64_t(expected.sets)) * n);
  FUZZ_CHECK(layout.indicesOffset == expected.indicesOffset);
  FUZZ_CHECK(layout.indexCount == expected.indexCount);
  FUZZ_CHECK(layout.indexBytes == size - expected.indicesOffset);
}

void CheckLoader(const uint8_t* data, size_t size, const Expected& expected) {
  const FuzzGl& gl = FuzzGlContext();
  const bool demo = size % 2 == 1;
  std::string package = FuzzPackage(
      {{"mesh.bin", FuzzCompressedObject(std::string(reinterpret_cast<const char*>(data), size))}});
  FILE* packageFile =
      FuzzOpenBytes(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  TiXmlDocument document;
  document.Parse("<meshes><mesh filename=\"mesh.bin\"/></meshes>");
  IdPool* meshes = IdPoolCreate(sizeof(Mesh));
  FUZZ_CHECK(meshes);
  LoadMeshes(document.FirstChild(), meshes, packageFile, demo, &gl.caps);
  fclose(packageFile);

  Mesh* mesh = static_cast<Mesh*>(IdPoolGet(1, meshes));
  FUZZ_CHECK(mesh);
  if (expected.good) {
    FUZZ_CHECK(mesh->blob && mesh->vertexCount == expected.vertexCount);
    FUZZ_CHECK(mesh->indexCount == expected.indexCount);
    const uint8_t* blob = static_cast<const uint8_t*>(mesh->blob);
    FUZZ_CHECK(reinterpret_cast<const uint8_t*>(mesh->indices) == blob + expected.indicesOffset);
    for (uint32_t i = 0; i < mesh->indexCount; ++i) {
      uint32_t index;
      memcpy(&index, mesh->indices + i, sizeof index);
      FUZZ_CHECK(index < mesh->vertexCount);
    }
    FUZZ_CHECK((mesh->positionVbo != 0) == (demo && gl.caps.vbo));
  } else {
    FUZZ_CHECK(!mesh->blob && mesh->vertexCount == 0 && mesh->indexCount == 0);
    FUZZ_CHECK(!mesh->indices && mesh->positionVbo == 0);
  }
  free(mesh->blob);
  IdPoolDestroy(meshes);
  FuzzGlDeleteObjects();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Expected expected = ReadIndependently(data, size);
  CheckLayout(data, size, expected);
  CheckLoader(data, size, expected);
  return 0;
}
