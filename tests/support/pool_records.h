// Small helpers for tests that build or read pooled records by hand: a float's bits as a value
// slot holds them, pools that destroy themselves, records added zeroed, and a section element
// parsed from XML text. Header only; used by the engine and loader tests.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/id_pool.h"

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
