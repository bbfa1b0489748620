/*
 * Tests the id pool, which hands out ids from 1 up to kIdPoolCapacity, keeps them in a list
 * ordered by 1-based positions, and gives each live id its own element. ExpectMatchesModel is the
 * shared check: from the ids a test expects, in position order, it derives what the order,
 * positions, inUse, elements and nextFreeId tables must hold. The tests drive adding, inserting,
 * removing, swapping and reference counting, then compare the pool with that model. The last test
 * runs a seeded random mix of operations against a plain vector.
 */
#include "engine/id_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// Lets unique_ptr hand pools to IdPoolDestroy, so each test returns its pool even when an ASSERT
// ends it early.
struct PoolDeleter {
  void operator()(IdPool* pool) const { IdPoolDestroy(pool); }
};
using PoolPtr = std::unique_ptr<IdPool, PoolDeleter>;

// Eight bytes hold the uint32_t tag that AddTagged writes into each element.
PoolPtr MakePool(uint32_t elementSize = 8) { return PoolPtr(IdPoolCreate(elementSize)); }

// Adds n elements, each holding its own id so that lookups can be told apart.
void AddTagged(IdPool* pool, int n) {
  for (int i = 0; i < n; ++i) {
    uint32_t id = IdPoolAdd(pool);
    // Zero is the pool's refusal value, as a full pool shows, so a live id is never 0.
    ASSERT_NE(id, 0u);
    *static_cast<uint32_t*>(IdPoolGet(id, pool)) = id;
  }
}

// The pool's invariants, checked against an independent model: the ids in order and the set of
// ids in use.
void ExpectMatchesModel(const IdPool* pool, const std::vector<uint32_t>& model) {
  // model[p] is the id at 1-based position p + 1.
  ASSERT_EQ(pool->count, model.size());
  std::vector<bool> live(kIdPoolCapacity + 1, false);
  for (size_t p = 0; p < model.size(); ++p) {
    uint32_t id = model[p];
    live[id] = true;
    EXPECT_EQ(pool->order[p], id);
    // The positions table is indexed by id - 1 and stores 1-based positions, so it inverts order:
    // with model {1, 3, 4, 5}, id 4 sits in order[2] and positions[3] is 3.
    EXPECT_EQ(pool->positions[id - 1], p + 1);
    // A live slot records its own id in inUse; a free one records 0.
    EXPECT_EQ(pool->inUse[id - 1], id);
    EXPECT_NE(pool->elements[id - 1], nullptr);
  }
  // Every order slot past count stays zero.
  for (size_t p = model.size(); p < kIdPoolCapacity; ++p) EXPECT_EQ(pool->order[p], 0u);
  // Scanning down from the top, the last free id seen is the lowest; if every id is live this
  // stays kIdPoolCapacity + 1, which is what nextFreeId holds when full.
  uint32_t lowestFree = kIdPoolCapacity + 1;
  for (uint32_t id = kIdPoolCapacity; id >= 1; --id) {
    if (live[id]) continue;
    lowestFree = id;
    EXPECT_EQ(pool->inUse[id - 1], 0u);
    EXPECT_EQ(pool->positions[id - 1], 0u);
    EXPECT_EQ(pool->elements[id - 1], nullptr);
  }
  EXPECT_EQ(pool->nextFreeId, lowestFree);
}

TEST(IdPool, NewPoolIsEmpty) {
  PoolPtr pool = MakePool(12);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->elementSize, 12u);
  ExpectMatchesModel(pool.get(), {});
  // Reference counts start at zero for every id.
  for (uint32_t k = 0; k < kIdPoolCapacity; ++k) EXPECT_EQ(pool->refCounts[k], 0u);
}

TEST(IdPool, AddsGiveIdsInOrderAtTheirOwnPositions) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 5);
  ExpectMatchesModel(pool.get(), {1, 2, 3, 4, 5});
  for (uint32_t id = 1; id <= 5; ++id) {
    EXPECT_EQ(*static_cast<uint32_t*>(IdPoolGet(id, pool.get())), id);
    EXPECT_EQ(*static_cast<uint32_t*>(IdPoolGetAt(id, pool.get())), id);
    EXPECT_EQ(IdPoolPositionOf(id, pool.get()), id);
  }
}

TEST(IdPool, FullPoolRefusesWithoutChange) {
  PoolPtr pool = MakePool(4);
  for (uint32_t k = 1; k <= kIdPoolCapacity; ++k) ASSERT_EQ(IdPoolAdd(pool.get()), k);
  EXPECT_EQ(pool->nextFreeId, kIdPoolCapacity + 1);
  EXPECT_EQ(pool->count, kIdPoolCapacity);
  // A full pool answers 0 to both Add and InsertAt and leaves count and nextFreeId as they were.
  EXPECT_EQ(IdPoolAdd(pool.get()), 0u);
  EXPECT_EQ(IdPoolInsertAt(1, pool.get()), 0u);
  EXPECT_EQ(pool->count, kIdPoolCapacity);
  EXPECT_EQ(pool->nextFreeId, kIdPoolCapacity + 1);
  EXPECT_EQ(IdPoolIdAt(1, pool.get()), 1u);
  EXPECT_EQ(IdPoolIdAt(kIdPoolCapacity, pool.get()), kIdPoolCapacity);
}

TEST(IdPool, LookupsOfAbsentElementsGiveNull) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 3);
  // RemoveAt takes a position, not an id; here position 2 holds id 2, and 0 means it was removed.
  ASSERT_EQ(IdPoolRemoveAt(2, pool.get()), 0);  // frees id 2
  struct Case {
    const char* name;
    uint32_t argument;
  };
  // IdPoolGet takes an id and gives null for 0, ids past capacity, freed ids and ids never handed
  // out.
  for (const Case& c : {Case{"zero", 0}, Case{"past capacity", 4097}, Case{"free id", 2},
                        Case{"never used", 4}, Case{"all bits", 0xFFFFFFFFu}}) {
    EXPECT_EQ(IdPoolGet(c.argument, pool.get()), nullptr) << c.name;
  }
  // IdPoolGetAt takes a position, valid only from 1 to count; with two ids left, 3 is count + 1.
  for (const Case& c : {Case{"zero", 0}, Case{"count + 1", 3}, Case{"past capacity", 4097}}) {
    EXPECT_EQ(IdPoolGetAt(c.argument, pool.get()), nullptr) << c.name;
  }
}

TEST(IdPool, UncheckedLookupsStayInsideTheTables) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 2);
  // IdPoolIdAt and IdPoolPositionOf return 0 for out-of-range arguments, and IdPoolCanRemoveAt
  // gives 1 only for a valid, unreferenced position.
  EXPECT_EQ(IdPoolIdAt(3, pool.get()), 0u);
  EXPECT_EQ(IdPoolIdAt(0, pool.get()), 0u);
  EXPECT_EQ(IdPoolIdAt(4097, pool.get()), 0u);
  EXPECT_EQ(IdPoolPositionOf(0, pool.get()), 0u);
  EXPECT_EQ(IdPoolPositionOf(4097, pool.get()), 0u);
  EXPECT_EQ(IdPoolCanRemoveAt(0, pool.get()), 0);
  EXPECT_EQ(IdPoolCanRemoveAt(3, pool.get()), 0);
  EXPECT_EQ(IdPoolCanRemoveAt(1, pool.get()), 1);
  testing::internal::CaptureStdout();
  IdPoolRetain(0, pool.get());
  IdPoolRelease(4097, pool.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ExpectMatchesModel(pool.get(), {1, 2});
}

TEST(IdPool, RemovalClosesUpPositionsAndTheFreedIdIsReusedLast) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 5);
  // Later ids close up one position; the freed id 2 is the lowest free one, so the next Add takes
  // it but appends it at position 5.
  ASSERT_EQ(IdPoolRemoveAt(2, pool.get()), 0);
  ExpectMatchesModel(pool.get(), {1, 3, 4, 5});
  uint32_t id = IdPoolAdd(pool.get());
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(IdPoolPositionOf(2, pool.get()), 5u);
  ExpectMatchesModel(pool.get(), {1, 3, 4, 5, 2});
}

TEST(IdPool, RemovalRespectsReferenceCounts) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 3);
  testing::internal::CaptureStdout();
  IdPoolRetain(2, pool.get());
  EXPECT_EQ(IdPoolCanRemoveAt(2, pool.get()), 0);
  // RemoveAt answers 1 while the id is retained and 2 for a position outside 1..count, changing
  // nothing in either case.
  EXPECT_EQ(IdPoolRemoveAt(2, pool.get()), 1);
  ExpectMatchesModel(pool.get(), {1, 2, 3});
  EXPECT_EQ(IdPoolRemoveAt(0, pool.get()), 2);
  EXPECT_EQ(IdPoolRemoveAt(4, pool.get()), 2);
  EXPECT_EQ(IdPoolRemoveAt(4097, pool.get()), 2);
  IdPoolRemoveAtForced(4, pool.get());
  IdPoolRemoveAtForced(0, pool.get());
  ExpectMatchesModel(pool.get(), {1, 2, 3});
  // Forced removal ignores the count, and the freed id keeps its count for the next owner.
  IdPoolRemoveAtForced(2, pool.get());
  testing::internal::GetCapturedStdout();
  ExpectMatchesModel(pool.get(), {1, 3});
  // refCounts is indexed by id - 1, so index 1 belongs to id 2.
  EXPECT_EQ(pool->refCounts[1], 1u);
  EXPECT_EQ(IdPoolAdd(pool.get()), 2u);
  // Handing the id out again resets its count to 0.
  EXPECT_EQ(pool->refCounts[1], 0u);
}

TEST(IdPool, InsertAtShiftsLaterElements) {
  struct Case {
    const char* name;
    uint32_t position;
    std::vector<uint32_t> order;
  };
  const Case cases[] = {
      {"position 0 goes first", 0, {4, 1, 2, 3}},
      {"position 1", 1, {4, 1, 2, 3}},
      {"middle", 2, {1, 4, 2, 3}},
      {"last element", 3, {1, 2, 4, 3}},
      {"count + 1 appends", 4, {1, 2, 3, 4}},
      {"far past the end appends", 4000, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    PoolPtr pool = MakePool();
    AddTagged(pool.get(), 3);
    // Positions are clamped to 1..count + 1, so 0 acts as 1 and anything past count appends; the
    // new element always takes the lowest free id, 4 here.
    EXPECT_EQ(IdPoolInsertAt(c.position, pool.get()), 4u) << c.name;
    ExpectMatchesModel(pool.get(), c.order);
  }
}

TEST(IdPool, InsertTakesTheLowestFreeId) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 4);
  ASSERT_EQ(IdPoolRemoveAt(1, pool.get()), 0);
  // After id 1 leaves, id 3 has moved up to position 2; order goes {2, 3, 4} to {2, 4}, then
  // inserting id 1 at 2 gives {2, 1, 4} and id 3 at 1 gives {3, 2, 1, 4}.
  ASSERT_EQ(IdPoolRemoveAt(2, pool.get()), 0);  // id 3
  EXPECT_EQ(pool->nextFreeId, 1u);
  EXPECT_EQ(IdPoolInsertAt(2, pool.get()), 1u);
  EXPECT_EQ(IdPoolInsertAt(1, pool.get()), 3u);
  ExpectMatchesModel(pool.get(), {3, 2, 1, 4});
}

TEST(IdPool, SwapExchangesOnlyValidPositions) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 4);
  // Swap exchanges the ids at two positions and updates their positions table entries to match.
  IdPoolSwap(1, 4, pool.get());
  ExpectMatchesModel(pool.get(), {4, 2, 3, 1});
  IdPoolSwap(2, 5, pool.get());  // position 5 holds no id
  IdPoolSwap(0, 2, pool.get());
  ExpectMatchesModel(pool.get(), {4, 2, 3, 1});

  PoolPtr full = MakePool(1);
  for (uint32_t k = 0; k < kIdPoolCapacity; ++k) IdPoolAdd(full.get());
  // On a full pool, swaps naming position kIdPoolCapacity leave the order unchanged, while
  // position kIdPoolCapacity - 1 is exchanged below.
  IdPoolSwap(1, kIdPoolCapacity, full.get());
  IdPoolSwap(kIdPoolCapacity, 2, full.get());
  EXPECT_EQ(IdPoolIdAt(1, full.get()), 1u);
  EXPECT_EQ(IdPoolIdAt(2, full.get()), 2u);
  EXPECT_EQ(IdPoolIdAt(kIdPoolCapacity, full.get()), kIdPoolCapacity);
  IdPoolSwap(1, kIdPoolCapacity - 1, full.get());
  EXPECT_EQ(IdPoolIdAt(1, full.get()), kIdPoolCapacity - 1);
  EXPECT_EQ(IdPoolPositionOf(1, full.get()), kIdPoolCapacity - 1);
}

TEST(IdPool, ReferenceCountMessages) {
  PoolPtr pool = MakePool();
  AddTagged(pool.get(), 7);
  testing::internal::CaptureStdout();
  // Releasing an id whose count is already 0 prints nothing and keeps the count at 0; each Retain
  // prints "Increase <id>" and each Release "Decrease <id>".
  IdPoolRelease(7, pool.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pool->refCounts[6], 0u);

  testing::internal::CaptureStdout();
  IdPoolRetain(7, pool.get());
  IdPoolRetain(7, pool.get());
  IdPoolRelease(7, pool.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Increase 7\nIncrease 7\nDecrease 7\n");
  EXPECT_EQ(pool->refCounts[6], 1u);
}

TEST(IdPool, DestroyAcceptsEmptyAndNullPools) {
  IdPoolDestroy(IdPoolCreate(16));
  IdPoolDestroy(nullptr);
  // A pool with holes in its id range: the leak checker of the sanitizer build sees every element
  // freed.
  IdPool* pool = IdPoolCreate(16);
  for (int k = 0; k < 6; ++k) IdPoolAdd(pool);
  // Position 3 holds id 3, then position 1 holds id 1, leaving ids 1 and 3 free between live ones.
  IdPoolRemoveAt(3, pool);
  IdPoolRemoveAt(1, pool);
  IdPoolDestroy(pool);
}

TEST(IdPool, ZeroSizedElementsAreDistinct) {
  PoolPtr pool = MakePool(0);
  // Even with element size 0, each id gets its own non-null element.
  uint32_t a = IdPoolAdd(pool.get());
  uint32_t b = IdPoolAdd(pool.get());
  ASSERT_NE(IdPoolGet(a, pool.get()), nullptr);
  EXPECT_NE(IdPoolGet(a, pool.get()), IdPoolGet(b, pool.get()));
}

// A long mixed sequence of operations keeps the pool equal to a plain model of its order list.
TEST(IdPool, RandomOperationsKeepTheInvariants) {
  PoolPtr pool = MakePool(4);
  std::vector<uint32_t> model;
  std::mt19937 random(12345);
  for (int step = 0; step < 3000; ++step) {
    // Choices 0-3 add, 4-5 insert, 6-8 remove and 9 swaps; positions run from 0 to count + 1, so
    // both out-of-range ends occur.
    uint32_t choice = random() % 10;
    uint32_t count = static_cast<uint32_t>(model.size());
    uint32_t position = count ? random() % (count + 2) : 0;
    if (choice < 4) {
      // The expected id is the lowest one not in the model.
      uint32_t expected = 1;
      while (std::find(model.begin(), model.end(), expected) != model.end()) ++expected;
      ASSERT_EQ(IdPoolAdd(pool.get()), expected);
      model.push_back(expected);
    } else if (choice < 6) {
      uint32_t expected = 1;
      while (std::find(model.begin(), model.end(), expected) != model.end()) ++expected;
      ASSERT_EQ(IdPoolInsertAt(position, pool.get()), expected);
      // Mirrors the pool's clamping of insert positions to 1..count + 1.
      uint32_t at = std::min(std::max(position, 1u), count + 1);
      model.insert(model.begin() + (at - 1), expected);
    } else if (choice < 9) {
      int result = IdPoolRemoveAt(position, pool.get());
      if (position >= 1 && position <= count) {
        ASSERT_EQ(result, 0);
        model.erase(model.begin() + (position - 1));
      } else {
        ASSERT_EQ(result, 2);
      }
    } else {
      // The second position runs from 0 to count, so only 0 is invalid there.
      uint32_t other = count ? random() % (count + 1) : 0;
      IdPoolSwap(position, other, pool.get());
      if (position >= 1 && position <= count && other >= 1 && other <= count) {
        std::swap(model[position - 1], model[other - 1]);
      }
    }
    // The full check walks every id up to capacity, so it runs only every hundredth step and once
    // at the end.
    if (step % 100 == 0) ExpectMatchesModel(pool.get(), model);
  }
  ExpectMatchesModel(pool.get(), model);
}

}  // namespace
