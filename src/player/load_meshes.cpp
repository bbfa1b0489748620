/*
 * Reads the mesh, curve, light and generated-mesh sections. Each section loader walks the
 * section's children, adds one pool record per child, clears it, and calls a per-element reader
 * that fills it or returns false. On false the loader resets the record to its empty form, so a
 * half-read element never stays in the pool. A mesh element names a compressed object in the
 * package file; MeshBlobLayout checks the inflated bytes before the mesh's arrays are pointed into
 * them, and any buffer objects are made from those arrays afterwards.
 */
#include "player/load_meshes.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "engine/records.h"
#include "player/document_read.h"
#include "player/load_common.h"
#include "player/progress_frames.h"

namespace {

// Assembled byte by byte, so neither alignment nor host byte order matters: bytes 01 02 00 00 give
// 513.
uint32_t ReadU32Le(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

// A mesh that was skipped has no arrays and no counts, so every drawing path draws nothing.
void MeshSetEmpty(Mesh* mesh) { memset(mesh, 0, sizeof *mesh); }

// Nothing is copied: every array pointer is the blob's address plus an offset from MeshBlobLayout;
// set pointers past texCoordSetCount keep the zero MeshSetEmpty left.
void MeshPointIntoBlob(uint8_t* blob, const MeshBlob& layout, Mesh* mesh) {
  mesh->blob = blob;
  mesh->vertexCount = layout.vertexCount;
  mesh->indexCount = layout.indexCount;
  mesh->positions = reinterpret_cast<float*>(blob + layout.positionsOffset);
  mesh->texCoordSetCount = layout.texCoordSetCount;
  for (int j = 0; j < layout.texCoordSetCount; ++j) {
    mesh->texCoords[j] = reinterpret_cast<float*>(blob + layout.texCoordOffsets[j]);
  }
  mesh->normals = reinterpret_cast<float*>(blob + layout.normalsOffset);
  mesh->indices = reinterpret_cast<uint32_t*>(blob + layout.indicesOffset);
}

// Leaves the new buffer bound to `target`; the caller unbinds.
uint32_t BufferObjectMake(GLenum target, const void* data, uint32_t bytes) {
  GLuint name = 0;
  glGenBuffersARB(1, &name);
  glBindBufferARB(target, name);
  glBufferDataARB(target, GLsizeiptrARB(bytes), data, GL_STATIC_DRAW_ARB);
  return name;
}

// The demo document's static copies of the arrays; the blob stays as the client-memory source.
void MeshMakeBufferObjects(const MeshBlob& layout, Mesh* mesh) {
  // Sizes follow the blob layout: 12 bytes a vertex for positions and normals, 8 for each
  // texture-coordinate set, and every index byte.
  const uint32_t n = layout.vertexCount;
  mesh->positionVbo = BufferObjectMake(GL_ARRAY_BUFFER_ARB, mesh->positions, 12 * n);
  for (int j = 0; j < layout.texCoordSetCount; ++j) {
    mesh->texCoordVbos[j] = BufferObjectMake(GL_ARRAY_BUFFER_ARB, mesh->texCoords[j], 8 * n);
  }
  mesh->normalVbo = BufferObjectMake(GL_ARRAY_BUFFER_ARB, mesh->normals, 12 * n);
  mesh->indexVbo = BufferObjectMake(GL_ELEMENT_ARRAY_BUFFER_ARB, mesh->indices, layout.indexBytes);
  // While a buffer stays bound to these targets, OpenGL takes later client-memory array pointers
  // as offsets into it, so both are unbound.
  glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}

bool LoadMesh(const TiXmlNode* node, FILE* packageFile, bool demo, const GlCaps* caps,
              const DocumentSite* site, Mesh* mesh) {
  const TiXmlElement* element = ElementOrReport(node, site, "mesh");
  if (!element) return false;
  const char* filename = ReadTextAttribute(element, "filename", site);
  if (!filename) return false;
  uint32_t size = 0;
  // From here the blob must be freed on every failure path; on success the mesh keeps it.
  uint8_t* blob = ReadCompressedObject(packageFile, filename, &size);
  if (!blob) {
    DocumentReport(site, "mesh object \"%s\" could not be read", filename);
    return false;
  }
  MeshBlob layout;
  const char* fault = nullptr;
  if (!MeshBlobLayout(blob, size, &layout, &fault)) {
    DocumentReport(site, "mesh object \"%s\": %s", filename, fault);
    free(blob);
    return false;
  }
  // Reached only once the layout has shown that every array and index lies inside the blob.
  MeshPointIntoBlob(blob, layout, mesh);
  // caps may be null; then no buffer objects are made.
  if (demo && caps && caps->vbo == 1) MeshMakeBufferObjects(layout, mesh);
  return true;
}

bool LoadCurve(const TiXmlNode* node, const DocumentSite* site, Curve* curve) {
  const TiXmlElement* element = ElementOrReport(node, site, "curve");
  if (!element) return false;
  int32_t valueType, loopMode;
  if (!ReadIntAttribute(element, "type", site, &valueType)) return false;
  if (!ReadIntAttribute(element, "loop_type", site, &loopMode)) return false;
  if (!ReadRealAttribute(element, "loop_begin", site, &curve->loopBegin)) return false;
  if (!ReadRealAttribute(element, "loop_end", site, &curve->loopEnd)) return false;
  curve->valueType = uint8_t(valueType);
  curve->loopMode = uint8_t(loopMode);
  // Set before any segment is read; a failure midway leaves a record that LoadCurves overwrites
  // with CurveSetZero.
  curve->segmentCount = 0;
  // All ones, the same cache value CurveSetZero sets.
  curve->cachedTime = 0xFFFFFFFFu;
  curve->cachedValue = 0.0f;
  // Every child is a segment; the limit is checked before a segment is stored, so at most
  // kCurveMaxSegments entries are ever written.
  for (const TiXmlNode* s = element->FirstChild(); s; s = s->NextSibling()) {
    const uint32_t i = curve->segmentCount;
    if (i == kCurveMaxSegments) {
      DocumentReport(site, "curve has more than %d segments", kCurveMaxSegments);
      return false;
    }
    const TiXmlElement* segment = ElementOrReport(s, site, "curve segment");
    if (!segment) return false;
    int32_t type, length;
    if (!ReadIntAttribute(segment, "type", site, &type)) return false;
    if (!ReadIntAttribute(segment, "length", site, &length)) return false;
    curve->segmentTypes[i] = uint32_t(type);
    curve->segmentLengths[i] = uint32_t(length);
    int j = 0;
    // j counts parameter children and is checked before storing, so segmentParams[i] is never
    // written past kCurveSegmentParams entries.
    for (const TiXmlNode* p = segment->FirstChild(); p; p = p->NextSibling(), ++j) {
      if (j == kCurveSegmentParams) {
        DocumentReport(site, "curve segment %u has more than %d parameters", i + 1,
                       kCurveSegmentParams);
        return false;
      }
      if (!ElementOrReport(p, site, "curve parameter")) return false;
      if (!ReadRealNumberText(p, site, &curve->segmentParams[i][j])) return false;
    }
    // Raised only after the segment has read in full.
    curve->segmentCount = uint8_t(i + 1);
  }
  return true;
}

// A skipped curve reads 0.0 at every time, as an id that names no curve does.
void CurveSetZero(Curve* curve) {
  memset(curve, 0, sizeof *curve);
  curve->segmentCount = 1;
  curve->cachedTime = 0xFFFFFFFFu;
}

bool LoadLight(const TiXmlNode* node, const DocumentSite* site, Light* light) {
  const TiXmlElement* element = ElementOrReport(node, site, "light");
  if (!element) return false;
  // The groups come from the first three children in this fixed order; children after the third
  // group, and values after the third in a group, are not read.
  uint32_t* groups[3] = {light->ambient, light->diffuse, light->position};
  static const char* const kGroupNames[3] = {"ambient", "diffuse", "position"};
  light->curveBits[0] = 0;
  light->curveBits[1] = 0;
  const TiXmlNode* g = element->FirstChild();
  for (int group = 0; group < 3; ++group, g = g->NextSibling()) {
    if (!g) {
      DocumentReport(site, "light has no %s group", kGroupNames[group]);
      return false;
    }
    if (!ElementOrReport(g, site, "light group")) return false;
    const TiXmlNode* v = g->FirstChild();
    for (int c = 0; c < 3; ++c, v = v->NextSibling()) {
      if (!v) {
        DocumentReport(site, "light %s group has fewer than 3 values", kGroupNames[group]);
        return false;
      }
      const TiXmlElement* value = ElementOrReport(v, site, "light value");
      if (!value) return false;
      bool isCurve = false;
      if (!ReadParamValue(value, kParamFormDynamic, site, &groups[group][c], &isCurve)) {
        return false;
      }
      // Ambient and diffuse share byte 0 (0x80 down to 0x04); position has byte 1 from 0x80.
      const int bit = group == 2 ? c : group * 3 + c;
      // Example: diffuse (group 1) value 2 gives bit 5, so 0x80 >> 5 = 0x04 in byte 0; position
      // value 0 gives 0x80 in byte 1.
      if (isCurve) light->curveBits[group == 2 ? 1 : 0] |= uint8_t(0x80 >> bit);
    }
  }
  return true;
}

// One past kGenmeshSpiralDisc; LoadGenmeshes writes it into a record whose element was skipped.
constexpr uint32_t kGenmeshNone = kGenmeshSpiralDisc + 1;

bool LoadGenmesh(const TiXmlNode* node, const DocumentSite* site, Genmesh* genmesh) {
  const TiXmlElement* element = ElementOrReport(node, site, "generated mesh");
  if (!element) return false;
  int32_t kind;
  if (!ReadIntAttribute(element, "type", site, &kind)) return false;
  const TiXmlNode* child = element->FirstChild();
  if (!child) {
    DocumentReport(site, "generated mesh has no children");
    return false;
  }
  // The parameters are read before the mesh is made, so that a broken one leaves nothing to free.
  uint32_t params[32] = {};
  uint32_t j = 0;
  // Parameters are the leading run of "p" children; reading stops at the first other child and
  // nothing after it is read. Entries past j stay 0 from the initializer.
  for (; child && ElementNamed(child, "p"); child = child->NextSibling(), ++j) {
    if (j == 32) {
      DocumentReport(site, "generated mesh has more than 32 parameters");
      return false;
    }
    int32_t curveId;
    // Each "p" holds a curve id as integer text.
    if (!ReadIntNumberText(child, site, &curveId)) return false;
    params[j] = uint32_t(curveId);
  }
  genmesh->kind = uint32_t(kind);
  // A zeroed one-pointer cell handed to GenmeshCreate as the mesh's state; the record keeps it.
  genmesh->state = static_cast<void**>(calloc(1, sizeof(void*)));
  // Both failures get the same report; the cell is freed and the pointer nulled so the record
  // keeps no pointer to it.
  if (!genmesh->state || !GenmeshCreate(genmesh->kind, genmesh->state, &genmesh->mesh)) {
    DocumentReport(site, "out of memory");
    free(genmesh->state);
    genmesh->state = nullptr;
    return false;
  }
  // Copied only on success.
  memcpy(genmesh->paramCurves, params, sizeof params);
  return true;
}

}  // namespace

bool MeshBlobLayout(const uint8_t* bytes, uint32_t size, MeshBlob* layout, const char** message) {
  // Cleared first, so texture offsets past the sets used read 0.
  memset(layout, 0, sizeof *layout);
  // Five bytes: the u32 vertex count and the u8 set count.
  if (size < 5) {
    *message = "shorter than its 5-byte header";
    return false;
  }
  const uint32_t n = ReadU32Le(bytes);
  const uint32_t k = bytes[4];
  if (k == 0) {
    *message = "stores no texture-coordinate set";
    return false;
  }
  // Computed in 64 bits: with n near 2^32 the product would not fit in 32 bits and the size check
  // could pass on a wrapped value. For n = 2, k = 1: 5 + 8*2*4 = 69.
  const uint64_t indicesOffset = 5 + 8ull * n * (k + 3);
  if (indicesOffset > size) {
    *message = "shorter than its vertex counts say";
    return false;
  }
  layout->vertexCount = n;
  layout->storedSets = uint8_t(k);
  // Sets beyond 4 stay in the blob unused; the normals offset below still steps over all k.
  layout->texCoordSetCount = uint8_t(k > 4 ? 4 : k);
  layout->positionsOffset = 5;
  for (uint32_t j = 0; j < layout->texCoordSetCount; ++j) {
    // These fit in 32 bits, since each lies below indicesOffset, which is at most size. For n = 2,
    // set 0 starts at 5 + 24 = 29.
    layout->texCoordOffsets[j] = 5 + 12 * n + 8 * n * j;
  }
  // For n = 2, k = 1: 5 + 20*2 = 45, right after the texture set's 16 bytes.
  layout->normalsOffset = 5 + (12 + 8 * k) * n;
  layout->indicesOffset = uint32_t(indicesOffset);
  // One to three trailing bytes past the last whole index count in indexBytes but not in
  // indexCount; with n = 2, k = 1 and size 81, indexBytes is 12 and indexCount 3.
  layout->indexBytes = size - layout->indicesOffset;
  layout->indexCount = layout->indexBytes / 4;
  // The arrays are drawn as they are, so an index past the vertices would read past the arrays.
  for (uint32_t i = 0; i < layout->indexCount; ++i) {
    // With n = 0 every index fails, so a blob without vertices passes only with no indices.
    if (ReadU32Le(bytes + layout->indicesOffset + 4 * i) >= n) {
      *message = "has an index beyond its vertices";
      return false;
    }
  }
  return true;
}

void LoadMeshes(const TiXmlNode* section, IdPool* meshes, FILE* packageFile, bool demo,
                const GlCaps* caps) {
  // site.element counts every child from 1, non-element nodes included, so a report names the
  // element's position in the section.
  DocumentSite site = {DocumentName(demo), "meshes", 0};
  for (const TiXmlNode* node = section->FirstChild(); node; node = node->NextSibling()) {
    ++site.element;
    Mesh* mesh = static_cast<Mesh*>(SectionRecordAdd(meshes, &site));
    if (mesh) {
      // Cleared before reading so fields LoadMesh never sets are 0, and cleared again after a
      // failure because LoadMesh may have pointed some arrays already.
      MeshSetEmpty(mesh);
      if (!LoadMesh(node, packageFile, demo, caps, &site, mesh)) MeshSetEmpty(mesh);
    }
    // Once per child, whether or not a record was made.
    DocumentElementLoaded(demo);
  }
}

void LoadCurves(const TiXmlNode* section, IdPool* curves, bool demo) {
  DocumentSite site = {DocumentName(demo), "curves", 0};
  for (const TiXmlNode* node = section->FirstChild(); node; node = node->NextSibling()) {
    ++site.element;
    Curve* curve = static_cast<Curve*>(SectionRecordAdd(curves, &site));
    if (curve) {
      memset(curve, 0, sizeof *curve);
      // On failure whatever LoadCurve wrote is replaced by the CurveSetZero form.
      if (!LoadCurve(node, &site, curve)) CurveSetZero(curve);
    }
    DocumentElementLoaded(demo);
  }
}

void LoadLights(const TiXmlNode* section, IdPool* lights, bool demo) {
  DocumentSite site = {DocumentName(demo), "lights", 0};
  for (const TiXmlNode* node = section->FirstChild(); node; node = node->NextSibling()) {
    ++site.element;
    Light* light = static_cast<Light*>(SectionRecordAdd(lights, &site));
    if (light) {
      memset(light, 0, sizeof *light);
      // Cleared whole, a light has no curve bits set and all values 0.
      if (!LoadLight(node, &site, light)) memset(light, 0, sizeof *light);
    }
    DocumentElementLoaded(demo);
  }
}

void LoadGenmeshes(const TiXmlNode* section, IdPool* genmeshes, bool demo) {
  DocumentSite site = {DocumentName(demo), "generated meshes", 0};
  for (const TiXmlNode* node = section->FirstChild(); node; node = node->NextSibling()) {
    ++site.element;
    Genmesh* genmesh = static_cast<Genmesh*>(SectionRecordAdd(genmeshes, &site));
    if (genmesh) {
      memset(genmesh, 0, sizeof *genmesh);
      if (!LoadGenmesh(node, &site, genmesh)) {
        memset(genmesh, 0, sizeof *genmesh);
        // After clearing, the record is marked with kGenmeshNone and holds no state pointer.
        genmesh->kind = kGenmeshNone;
      }
    }
    DocumentElementLoaded(demo);
  }
}
