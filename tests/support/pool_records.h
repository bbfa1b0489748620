// Small helpers for tests that build or read pooled records by hand: a float's bits as a value
// slot holds them, pools that destroy themselves, records added zeroed, a linear curve that drives
// a value at a known rate, a section element parsed
// from XML text, and the release of a loaded document's pools. Header only; used by the engine
// and loader tests.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "engine/records.h"

// The bits of a float, as a constant value slot stores them.
inline uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct PoolDeleter {
  void operator()(IdPool* pool) const { IdPoolDestroy(pool); }
};
using PoolPtr = std::unique_ptr<IdPool, PoolDeleter>;

template <typename T>
PoolPtr PoolOf() {
  return PoolPtr(IdPoolCreate(sizeof(T)));
}

// Adds a record to `pool`, zeroed (the pool does not zero it), and returns its id.
template <typename T>
uint32_t PoolAdd(IdPool* pool, T** out = nullptr) {
  const uint32_t id = IdPoolAdd(pool);
  T* element = IdPoolGetAs<T>(id, pool);
  if (!element) abort();  // the test pools never fill
  memset(element, 0, sizeof *element);
  if (out) *out = element;
  return id;
}

// Adds a curve of one Linear segment, slope x time, over more time than any test plays, and returns
// its id. Its cache names no time yet, so the first evaluation computes.
inline uint32_t PoolAddLinearCurve(IdPool* curves, float slope) {
  Curve* curve;
  const uint32_t id = PoolAdd(curves, &curve);
  curve->segmentCount = 1;
  curve->segmentTypes[0] = 1;
  curve->segmentLengths[0] = 100000;
  curve->segmentParams[0][0] = slope;
  curve->cachedTime = 0xFFFFFFFFu;
  return id;
}

// The first element of `text`, as a loader receives a section; the document keeps the tree alive.
class SectionXml {
 public:
  explicit SectionXml(const std::string& text) {
    document_.Parse(text.c_str());
    EXPECT_FALSE(document_.Error()) << document_.ErrorDesc() << " in " << text;
  }
  const TiXmlNode* Node() const { return document_.FirstChildElement(); }

 private:
  TiXmlDocument document_;
};

// Destroys the eleven pools of a loaded document, first releasing what the loaders leave to the
// process's end (mesh data, generated meshes, animated-texture states, graph images), so that the
// leak checker sees only real leaks. Pools never made (null) are passed over.
inline void ReleaseDocumentPools(DocumentPools* pools) {
  for (uint32_t at = 1; pools->meshes && at <= pools->meshes->count; at++) {
    free(static_cast<Mesh*>(IdPoolGetAt(at, pools->meshes))->blob);
  }
  for (uint32_t at = 1; pools->genmeshes && at <= pools->genmeshes->count; at++) {
    Genmesh* g = static_cast<Genmesh*>(IdPoolGetAt(at, pools->genmeshes));
    GenmeshFree(g->kind, g->state, &g->mesh);
    free(g->state);
  }
  for (uint32_t at = 1; pools->dynTextures && at <= pools->dynTextures->count; at++) {
    DynTex* d = static_cast<DynTex*>(IdPoolGetAt(at, pools->dynTextures));
    DynTexStateFree(d->kind, d->width, d->height, d->bitsPerPixel, d->state);
    free(d->state);
  }
  for (uint32_t at = 1; pools->texNodes && at <= pools->texNodes->count; at++) {
    free(static_cast<TexNode*>(IdPoolGetAt(at, pools->texNodes))->image);
  }
  IdPool* all[] = {pools->scenes,    pools->materials,   pools->lights,  pools->texNodes,
                   pools->curves,    pools->dynTextures, pools->meshes,  pools->images,
                   pools->genmeshes, pools->textureRefs, pools->cubemaps};
  for (IdPool* pool : all) IdPoolDestroy(pool);
}
