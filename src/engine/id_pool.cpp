/*
 * Keeps one kind of object in fixed tables of 4096 entries: elements, inUse, refCounts and
 * positions are indexed by id, order by position. Every add, insertion, removal and swap updates
 * them together, so that order[positions[id] - 1] == id for each live id. New ids come from
 * nextFreeId, which is kept at the lowest free id (4097 when full): removal lowers it, and adding
 * scans upward from the id just taken. Removal and insertion shift the order table so positions
 * stay dense. Reference counts guard IdPoolRemoveAt but not the forced removal.
 */
#include "engine/id_pool.h"

#include <cstdio>
#include <cstdlib>

#include "engine/console.h"

// Tables are indexed by id or position 1..4096; entry k lives at index k - 1.
namespace {

// Stored in nextFreeId once every id is taken; it is one past the last id, so it names no table
// entry.
constexpr uint32_t kFull = kIdPoolCapacity + 1;

bool InRange(uint32_t n) { return n >= 1 && n <= kIdPoolCapacity; }

// Steps 4 and 5 of adding: find the next lowest free id above the one just taken.
void AdvanceNextFreeId(uint32_t takenId, IdPool* pool) {
  if (pool->count == kIdPoolCapacity) {
    pool->nextFreeId = kFull;
    return;
  }
  // Every id below takenId was already in use, since takenId was the lowest free one, so the
  // search starts above it; with count below 4096 a free id always exists above takenId.
  uint32_t id = takenId + 1;
  while (id <= kIdPoolCapacity && pool->inUse[id - 1] != 0) ++id;
  pool->nextFreeId = id;
}

// At least one byte so that a zero-sized kind still gets a distinct, non-null element. A failed
// allocation is said once and reported to the caller as a full pool would be: id 0, no change.
void* AllocateElement(const IdPool* pool) {
  void* element = malloc(pool->elementSize ? pool->elementSize : 1);
  if (!element) ConsolePrintf("Out of memory adding an object of %u bytes.\n", pool->elementSize);
  return element;
}

// Clears the id in every by-id table, then closes the gap in order, moving each later id one place
// earlier. Example: order 5, 2, 9 with position 1 removed becomes 2, 9, 0; ids 2 and 9 move to
// positions 1 and 2, and count becomes 2. refCounts is left unchanged; adding resets it on reuse.
void RemoveAt(uint32_t position, IdPool* pool) {
  uint32_t id = pool->order[position - 1];
  free(pool->elements[id - 1]);
  pool->elements[id - 1] = nullptr;
  pool->inUse[id - 1] = 0;
  pool->positions[id - 1] = 0;
  // Keeps nextFreeId the lowest free id, so the next add reuses the smallest gap.
  if (id < pool->nextFreeId) pool->nextFreeId = id;
  for (uint32_t q = position + 1; q <= pool->count; ++q) {
    uint32_t moved = pool->order[q - 1];
    pool->order[q - 2] = moved;
    pool->positions[moved - 1] -= 1;
  }
  // The freed last slot goes back to 0, which IdPoolIdAt and IdPoolGetAt report as past count.
  pool->order[pool->count - 1] = 0;
  pool->count -= 1;
}

}  // namespace

IdPool* IdPoolCreate(uint32_t elementSize) {
  // calloc leaves every table zero: no id in use, no order, all elements null.
  IdPool* pool = static_cast<IdPool*>(calloc(1, sizeof(IdPool)));
  if (!pool) {
    ConsolePrintf("Out of memory creating an object pool.\n");
    return nullptr;
  }
  pool->elementSize = elementSize;
  pool->nextFreeId = 1;
  return pool;
}

uint32_t IdPoolAdd(IdPool* pool) {
  if (pool->count == kIdPoolCapacity) return 0;
  void* element = AllocateElement(pool);
  if (!element) return 0;
  uint32_t id = pool->nextFreeId;
  // A forced removal can leave a nonzero count behind, so it is reset here.
  pool->refCounts[id - 1] = 0;
  pool->inUse[id - 1] = id;
  pool->order[pool->count] = id;
  pool->elements[id - 1] = element;
  pool->positions[id - 1] = pool->count + 1;
  pool->count += 1;
  AdvanceNextFreeId(id, pool);
  return id;
}

uint32_t IdPoolInsertAt(uint32_t position, IdPool* pool) {
  if (pool->count == kIdPoolCapacity) return 0;
  if (position == 0) position = 1;
  if (position > pool->count) return IdPoolAdd(pool);
  void* element = AllocateElement(pool);
  if (!element) return 0;
  uint32_t id = pool->nextFreeId;
  pool->elements[id - 1] = element;
  pool->inUse[id - 1] = id;
  pool->positions[id - 1] = position;
  pool->refCounts[id - 1] = 0;
  // Shifts the ids at position..count one place later, working from the end so none is
  // overwritten; q stops at position - 1, which is at least 0, so it cannot wrap. Example: order
  // 4, 7 with new id 1 at position 1 gives 1, 4, 7.
  for (uint32_t q = pool->count; q >= position; --q) {
    uint32_t moved = pool->order[q - 1];
    pool->order[q] = moved;
    pool->positions[moved - 1] += 1;
  }
  pool->order[position - 1] = id;
  pool->count += 1;
  AdvanceNextFreeId(id, pool);
  return id;
}

// A free id gives its null element entry, set by calloc or by removal.
void* IdPoolGet(uint32_t id, const IdPool* pool) {
  if (!InRange(id)) return nullptr;
  return pool->elements[id - 1];
}

void* IdPoolGetAt(uint32_t position, const IdPool* pool) {
  if (!InRange(position)) return nullptr;
  uint32_t id = pool->order[position - 1];
  if (id == 0) return nullptr;
  return pool->elements[id - 1];
}

// The callers of the next five keep their argument within 1..4096; one outside it still reads and
// writes nothing outside the tables (0, or no change).
uint32_t IdPoolIdAt(uint32_t position, const IdPool* pool) {
  return InRange(position) ? pool->order[position - 1] : 0;
}

uint32_t IdPoolPositionOf(uint32_t id, const IdPool* pool) {
  return InRange(id) ? pool->positions[id - 1] : 0;
}

int IdPoolCanRemoveAt(uint32_t position, const IdPool* pool) {
  if (!InRange(position)) return 0;
  uint32_t id = pool->order[position - 1];
  if (id == 0 || !pool->elements[id - 1]) return 0;
  return pool->refCounts[id - 1] == 0 ? 1 : 0;
}

int IdPoolRemoveAt(uint32_t position, IdPool* pool) {
  if (!InRange(position)) return 2;
  uint32_t id = pool->order[position - 1];
  if (id == 0 || !pool->elements[id - 1]) return 2;
  if (pool->refCounts[id - 1] != 0) return 1;
  RemoveAt(position, pool);
  return 0;
}

void IdPoolRemoveAtForced(uint32_t position, IdPool* pool) {
  if (!InRange(position)) return;
  uint32_t id = pool->order[position - 1];
  if (id == 0 || !pool->elements[id - 1]) return;
  RemoveAt(position, pool);
}

void IdPoolSwap(uint32_t positionA, uint32_t positionB, IdPool* pool) {
  // Position 4096 is never swapped: the pool's contract stops at 4095.
  if (positionA < 1 || positionA > kIdPoolCapacity - 1) return;
  if (positionB < 1 || positionB > kIdPoolCapacity - 1) return;
  uint32_t idA = pool->order[positionA - 1];
  uint32_t idB = pool->order[positionB - 1];
  if (idA == 0 || idB == 0) return;
  pool->order[positionA - 1] = idB;
  pool->order[positionB - 1] = idA;
  pool->positions[idA - 1] = positionB;
  pool->positions[idB - 1] = positionA;
}

void IdPoolRetain(uint32_t id, IdPool* pool) {
  if (!InRange(id)) return;
  printf("Increase %u\n", id);
  pool->refCounts[id - 1] += 1;
}

void IdPoolRelease(uint32_t id, IdPool* pool) {
  // A count already at 0 stays there rather than wrapping.
  if (!InRange(id) || pool->refCounts[id - 1] == 0) return;
  printf("Decrease %u\n", id);
  pool->refCounts[id - 1] -= 1;
}

void IdPoolDestroy(IdPool* pool) {
  if (!pool) return;
  // Visits live positions only, from last to first; with count 0 the loop does not run.
  for (uint32_t position = pool->count; position >= 1; --position) {
    uint32_t id = pool->order[position - 1];
    if (id != 0) free(pool->elements[id - 1]);
  }
  free(pool);
}
