// IdPool: the container of one kind of demo object. The document loader fills one pool per kind
// and document; the engine and the texture graph turn ids into elements through it. Ids 1..4096
// are handed out lowest free first and stay stable for an element's life; positions (1-based) keep
// the live elements in order without gaps. The pool owns its elements (malloc'd, not zeroed) and
// frees them on removal and destruction. Id 0 means none.
#pragma once

#include <cstdint>

constexpr uint32_t kIdPoolCapacity = 4096;

struct IdPool {
  uint32_t elementSize;
  void* elements[kIdPoolCapacity];      // by id
  uint32_t inUse[kIdPoolCapacity];      // by id: the id itself while in use, else 0
  uint32_t refCounts[kIdPoolCapacity];  // by id
  uint32_t nextFreeId;                  // lowest free id, 4097 when full
  uint32_t count;
  uint32_t order[kIdPoolCapacity];      // by position: the id there, 0 past count
  uint32_t positions[kIdPoolCapacity];  // by id: its position, 0 for a free id
};

// Returns null (after one console line) when the pool cannot be allocated.
IdPool* IdPoolCreate(uint32_t elementSize);
// The new element's id, or 0 with no change when the pool is full or the element cannot be
// allocated (the latter said on one console line).
uint32_t IdPoolAdd(IdPool* pool);
// As IdPoolAdd, but the new element takes `position` (0 counts as 1; past the end appends) and the
// elements from there on move one place later.
uint32_t IdPoolInsertAt(uint32_t position, IdPool* pool);
// Null for an id or position outside 1..4096 or one that holds no element.
void* IdPoolGet(uint32_t id, const IdPool* pool);
void* IdPoolGetAt(uint32_t position, const IdPool* pool);
// The id at a position (0 past count), the position of an id (0 for a free id), and whether the
// element at a position could be removed (1: it exists and nothing references it). An argument
// outside 1..4096 gives 0.
uint32_t IdPoolIdAt(uint32_t position, const IdPool* pool);
uint32_t IdPoolPositionOf(uint32_t id, const IdPool* pool);
int IdPoolCanRemoveAt(uint32_t position, const IdPool* pool);
// 0: removed; 1: still referenced, nothing changed; 2: no element at that position.
int IdPoolRemoveAt(uint32_t position, IdPool* pool);
// Removes whatever the reference count says; does nothing where IdPoolRemoveAt would return 2.
void IdPoolRemoveAtForced(uint32_t position, IdPool* pool);
// Exchanges the ids at two positions; does nothing unless both lie within 1..4095 and hold ids.
void IdPoolSwap(uint32_t positionA, uint32_t positionB, IdPool* pool);
// Reference counts, each change announced on standard output ("Increase %u", "Decrease %u"); a
// release at count 0 and an id outside 1..4096 do nothing.
void IdPoolRetain(uint32_t id, IdPool* pool);
void IdPoolRelease(uint32_t id, IdPool* pool);
// Frees every element and the pool; a null pool is ignored.
void IdPoolDestroy(IdPool* pool);

// Typed lookup for callers that know the pool's element type; a null pool gives null.
template <typename T>
T* IdPoolGetAs(uint32_t id, const IdPool* pool) {
  return pool ? static_cast<T*>(IdPoolGet(id, pool)) : nullptr;
}
