/*
 * Builds mesh fixtures and turns them into the blob layout the header describes. MeshBlobSample
 * fills positions, texture coordinates and normals with values that differ from one another and
 * makes indices that cycle through the vertices. MeshBlobBytes joins the count word, the set-count
 * byte, the float arrays and the indices, using FloatBytes and U32Bytes, which both go through
 * LittleEndianWord.
 */
#include "support/mesh_blob_bytes.h"

#include <cstring>

MeshBlobContent MeshBlobSample(uint32_t vertexCount, uint32_t sets, uint32_t indexCount) {
  MeshBlobContent content;
  content.vertexCount = vertexCount;
  content.texCoordSets.resize(sets);
  for (uint32_t v = 0; v < vertexCount; ++v) {
    for (uint32_t c = 0; c < 3; ++c) {
      content.positions.push_back(float(1000 + 10 * v + c));
      content.normals.push_back(float(3000 + 10 * v + c));
    }
    for (uint32_t j = 0; j < sets; ++j) {
      for (uint32_t c = 0; c < 2; ++c)
        content.texCoordSets[j].push_back(float(2000 + 100 * j + 10 * v + c));
    }
  }
  for (uint32_t i = 0; i < indexCount; ++i)
    content.indices.push_back(vertexCount ? i % vertexCount : 0);
  return content;
}

static std::string LittleEndianWord(uint32_t value) {
  // Each char cast keeps the low 8 bits of its shift, so the lowest byte comes first on any host.
  return {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
}

std::string FloatBytes(const std::vector<float>& values) {
  std::string out;
  for (float value : values) {
    uint32_t bits;
    // memcpy copies the float's bit pattern unchanged; no numeric conversion happens.
    memcpy(&bits, &value, 4);
    out += LittleEndianWord(bits);
  }
  return out;
}

std::string U32Bytes(const std::vector<uint32_t>& values) {
  std::string out;
  for (uint32_t value : values) out += LittleEndianWord(value);
  return out;
}

std::string MeshBlobBytes(const MeshBlobContent& content) {
  std::string out = LittleEndianWord(content.vertexCount);
  // The uint8_t cast stores the set count modulo 256.
  out += char(uint8_t(content.texCoordSets.size()));
  out += FloatBytes(content.positions);
  for (const auto& set : content.texCoordSets) out += FloatBytes(set);
  out += FloatBytes(content.normals);
  out += U32Bytes(content.indices);
  return out + content.trailing;
}
