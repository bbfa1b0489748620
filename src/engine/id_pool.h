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
  void* elements[kIdPoolCapacity];     // by id
  uint32_t inUse[kIdPoolCapacity];     // by id: the id itself while in use, else 0
  uint32_t refCounts[kIdPoolCapacity]; // by id
  uint32_t nextFreeId;                 // lowest free id, 4097 when full
  uint32_t count;
  uint32_t order[kIdPoolCapacity];     // by position: the id there, 0 past count
  uint32_t positions[kIdPoolCapacity]; // by id: its position, 0 for a free id
};

// Returns null when the pool cannot be allocated.
IdPool* IdPoolCreate(uint32_t elementSize);
uint32_t IdPoolAdd(IdPool* pool);
uint32_t IdPoolInsertAt(uint32_t position, IdPool* pool);
void* IdPoolGet(uint32_t id, const IdPool* pool);
void* IdPoolGetAt(uint32_t position, const IdPool* pool);
uint32_t IdPoolIdAt(uint32_t position, const IdPool* pool);
uint32_t IdPoolPositionOf(uint32_t id, const IdPool* pool);
int IdPoolCanRemoveAt(uint32_t position, const IdPool* pool);
int IdPoolRemoveAt(uint32_t position, IdPool* pool);
void IdPoolRemoveAtForced(uint32_t position, IdPool* pool);
void IdPoolSwap(uint32_t positionA, uint32_t positionB, IdPool* pool);
void IdPoolRetain(uint32_t id, IdPool* pool);
void IdPoolRelease(uint32_t id, IdPool* pool);
void IdPoolDestroy(IdPool* pool);

// Typed lookup for callers that know the pool's element type; a null pool gives null.
template <typename T>
T* IdPoolGetAs(uint32_t id, const IdPool* pool) {
  return pool ? static_cast<T*>(IdPoolGet(id, pool)) : nullptr;
}
