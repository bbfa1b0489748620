// Loaders of the mesh, curve, light and generated-mesh sections of a document, and the MeshBlob
// layout of a mesh object. LoadDocument calls each loader once per document with the section node
// and the pool it created for the section; every child of the section becomes one record (id n for
// the n-th child). The pools own their records; a model mesh owns its inflated blob, which its
// arrays point into, and its buffer objects; a generated mesh owns its state cell and arrays. None
// of them is released by this module. Malformed elements get one console line (document, section,
// element) and a record that draws nothing, so later ids keep their meaning. Main thread, with the
// OpenGL context current.
#pragma once

#include <cstdint>
#include <cstdio>

class TiXmlNode;
struct GlCaps;
struct IdPool;
struct Mesh;

// The layout of an inflated mesh object: n (u32 LE), k (u8), then positions (12n bytes), k
// texture-coordinate sets (8n each), normals (12n) and u32 indices up to the end of the blob. Every
// array lies unaligned at an offset from the blob's start.
struct MeshBlob {
  uint32_t vertexCount;         // n
  uint8_t storedSets;           // k
  uint8_t texCoordSetCount;     // the sets a Mesh uses: k capped at 4
  uint32_t positionsOffset;     // 5
  uint32_t texCoordOffsets[4];  // 5 + 12n + 8n*j for the sets used; 0 past them
  uint32_t normalsOffset;       // 5 + (12 + 8k)n
  uint32_t indicesOffset;       // 5 + 8n(k + 3)
  uint32_t indexBytes;          // every byte from the first index to the end of the blob
  uint32_t indexCount;          // indexBytes / 4
};

// Lays out a blob of `size` bytes. False, with *message naming the fault, when the blob is shorter
// than its counts say, stores no texture-coordinate set, or has an index at or beyond n; *layout
// is then not to be used.
bool MeshBlobLayout(const uint8_t* bytes, uint32_t size, MeshBlob* layout, const char** message);

// Section 3: one Mesh per element, read from the package object named by "filename". Only the
// demo document, and only with caps->vbo set, makes buffer objects.
void LoadMeshes(const TiXmlNode* section, IdPool* meshes, FILE* packageFile, bool demo,
                const GlCaps* caps);
// Section 4: one Curve per element.
void LoadCurves(const TiXmlNode* section, IdPool* curves, bool demo);
// Section 5: one Light per element.
void LoadLights(const TiXmlNode* section, IdPool* lights, bool demo);
// Section 11: one Genmesh per element, its mesh and state made at once by GenmeshCreate.
void LoadGenmeshes(const TiXmlNode* section, IdPool* genmeshes, bool demo);
