// Builds mesh objects for fixtures, independently of the mesh loader: the vertex count (u32
// little-endian), the number of texture-coordinate sets (one byte), then positions, each set,
// normals and the u32 indices, all little-endian and back to back, followed by any extra bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MeshBlobContent {
  uint32_t vertexCount = 0;
  std::vector<float> positions;                  // 3 per vertex
  std::vector<std::vector<float>> texCoordSets;  // 2 per vertex each; their count is stored
  std::vector<float> normals;                    // 3 per vertex
  std::vector<uint32_t> indices;
  std::string trailing;  // bytes after the indices
};

// `vertexCount` vertices with `sets` texture-coordinate sets and `indexCount` indices (i mod n).
// Every float differs from every other: position c of vertex v is 1000 + 10 v + c, coordinate c
// of set j is 2000 + 100 j + 10 v + c, normal c is 3000 + 10 v + c.
MeshBlobContent MeshBlobSample(uint32_t vertexCount, uint32_t sets, uint32_t indexCount);

std::string MeshBlobBytes(const MeshBlobContent& content);
// The little-endian bytes of floats or u32 values, as they lie in a blob.
std::string FloatBytes(const std::vector<float>& values);
std::string U32Bytes(const std::vector<uint32_t>& values);
