/*
 * Tests TimelineAddItem, which stores an item's end and writes the item's index into its track's
 * per-second buckets for each whole second its span covers, with times in hundredths of a second.
 * The fixture prepares a block like the player shell does, and Add raises the track's item count
 * before the call, as the loader does. A refused item must print one line, take the count back and
 * leave every other byte of the block unchanged.
 */
#include "engine/timeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A block as the player shell leaves it before a timeline is read: allocated, then item counts,
// buckets and item ends cleared. The rest is filled with a pattern so stray writes show.
class TimelineTest : public testing::Test {
 protected:
  void SetUp() override {
    block_ = static_cast<TimelineBlock*>(malloc(sizeof(TimelineBlock)));
    ASSERT_NE(block_, nullptr);
    // The 0xA5 pattern stays in every field Clear leaves alone, so the memcmp in the refusal test
    // catches writes anywhere in the block.
    memset(block_, 0xA5, sizeof(TimelineBlock));
    Clear();
  }
  void Clear() {
    memset(block_->itemCount, 0, sizeof block_->itemCount);
    memset(block_->buckets, 0, sizeof block_->buckets);
    memset(block_->itemEnd, 0, sizeof block_->itemEnd);
  }
  void TearDown() override { free(block_); }

  // Registers an item the way the loader does: count first, then the call.
  bool Add(uint32_t start, uint32_t end, uint8_t track) {
    // On refusal TimelineAddItem takes this increment back, so the count matches the accepted
    // items.
    uint32_t n = block_->itemCount[track];
    block_->itemCount[track] = n + 1;
    return TimelineAddItem(start, end, n, track, block_);
  }

  std::vector<uint32_t> Buckets(uint8_t track, uint32_t seconds) const {
    return std::vector<uint32_t>(block_->buckets[track], block_->buckets[track] + seconds);
  }

  TimelineBlock* block_ = nullptr;
};

TEST_F(TimelineTest, ItemsTakeTheSecondsTheirSpansCover) {
  EXPECT_TRUE(TimelineAddItem(0, 250, 0, 3, block_));
  // Item 0 covers seconds 0 to 2, whose buckets already hold 0, so only itemEnd shows the call.
  EXPECT_EQ(Buckets(3, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(block_->itemEnd[3][0], 250u);
  EXPECT_TRUE(TimelineAddItem(250, 350, 1, 3, block_));
  // The span 250 to 350 holds only the instant 300, so second 3 alone gets item 1; 250 lies inside
  // second 2 and does not claim it.
  EXPECT_EQ(Buckets(3, 5), (std::vector<uint32_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(block_->itemEnd[3][1], 350u);
  // Other tracks are untouched.
  for (uint8_t track : {0, 2, 4, 31}) EXPECT_EQ(Buckets(track, 1024), std::vector<uint32_t>(1024));
}

TEST_F(TimelineTest, SpansWithAndWithoutWholeSeconds) {
  struct Case {
    const char* name;
    uint32_t start, end;
    std::vector<uint32_t> writtenSeconds;
  };
  // A second is written when its start instant, 100 times the second, lies in the closed span: 150
  // to 300 holds 200 and 300, so seconds 2 and 3.
  const Case cases[] = {
      {"empty item on a whole second", 200, 200, {2}},
      {"within one second", 120, 180, {}},
      {"ends on a whole second", 150, 300, {2, 3}},
      {"starts on a whole second", 300, 399, {3}},
      {"last second of the track", 102300, 102399, {1023}},
      {"ends before it starts (a negative gap or length)", 5000, 40, {}},
  };
  for (const Case& c : cases) {
    Clear();
    // Item 7 makes written buckets differ from cleared zeros; itemEnd is stored even when no
    // bucket is written.
    EXPECT_TRUE(TimelineAddItem(c.start, c.end, 7, 5, block_)) << c.name;
    std::vector<uint32_t> expected(1024);
    for (uint32_t s : c.writtenSeconds) expected[s] = 7;
    EXPECT_EQ(Buckets(5, 1024), expected) << c.name;
    EXPECT_EQ(block_->itemEnd[5][7], c.end) << c.name;
  }
}

TEST_F(TimelineTest, AnItemStartingWhereTheLastEndedTakesTheSecond) {
  EXPECT_TRUE(Add(0, 300, 1));
  EXPECT_TRUE(Add(300, 450, 1));
  // Second 3 lies in both closed spans and the later item overwrites it; 450 reaches into second
  // 4.
  EXPECT_EQ(Buckets(1, 5), (std::vector<uint32_t>{0, 0, 0, 1, 1}));
}

// Items laid end to end with random gaps and lengths: every second's bucket is the last item, in
// registration order, whose span holds the second's start instant.
TEST_F(TimelineTest, BucketsOfARandomTrack) {
  std::mt19937 random(7);
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  uint32_t start = 0;
  while (true) {
    // Both draws can be zero, so zero-length items occur, and each item starts where the last
    // ended.
    uint32_t end = start + random() % 120 + random() % 400;
    // Stopping before the limit keeps every item accepted, so the check below needs no refusal
    // handling.
    if (end >= kTimelineEndLimit) break;
    ASSERT_TRUE(Add(start, end, 9));
    spans.emplace_back(start, end);
    start = end;
  }
  ASSERT_GT(spans.size(), 200u);
  for (uint32_t s = 0; s < 1024; ++s) {
    uint32_t expected = 0;
    for (uint32_t n = 0; n < spans.size(); ++n) {
      // Later matches override earlier ones, as later registrations overwrite the bucket; seconds
      // past the last end keep the cleared 0.
      if (spans[n].first <= 100 * s && 100 * s <= spans[n].second) expected = n;
    }
    ASSERT_EQ(block_->buckets[9][s], expected) << "second " << s;
  }
  for (uint32_t n = 0; n < spans.size(); ++n) EXPECT_EQ(block_->itemEnd[9][n], spans[n].second);
}

TEST_F(TimelineTest, ItemsTheBlockCannotHoldAreRefused) {
  TimelineBlock* copy = static_cast<TimelineBlock*>(malloc(sizeof(TimelineBlock)));
  ASSERT_NE(copy, nullptr);
  struct Case {
    const char* name;
    uint32_t start, end, item;
    uint8_t track;
    uint32_t countBefore, countAfter;
    std::string line;
  };
  const Case cases[] = {
      {"ends at 1024 seconds", 102300, 102400, 5, 2, 6, 5,
       "Timeline track 2: item 5 does not fit in 1024 items and 1024 seconds, the track ends "
       "before "
       "it.\n"},
      {"ends far past", 0, 4000000000u, 0, 2, 1, 0,
       "Timeline track 2: item 0 does not fit in 1024 items and 1024 seconds, the track ends "
       "before "
       "it.\n"},
      {"1025th item", 0, 100, 1024, 31, 1025, 1024,
       "Timeline track 31: item 1024 does not fit in 1024 items and 1024 seconds, the track ends "
       "before it.\n"},
      {"33rd track", 0, 100, 0, 32, 0, 0,
       "Timeline track 32: only 32 tracks are kept, item 0 left out.\n"},
  };
  for (const Case& c : cases) {
    // Track 32 has no count slot, so that case runs on the block as earlier cases left it.
    if (c.track < kTimelineTracks) block_->itemCount[c.track] = c.countBefore;
    // The snapshot is taken after the count is set, so only the refusal's own changes can differ.
    memcpy(copy, block_, sizeof(TimelineBlock));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(TimelineAddItem(c.start, c.end, c.item, c.track, block_)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
    if (c.track < kTimelineTracks) {
      EXPECT_EQ(block_->itemCount[c.track], c.countAfter) << c.name;
      // The count is the only value a refusal may change, for example 6 dropping to 5 for item 5;
      // the memcmp then requires everything else to match.
      copy->itemCount[c.track] = c.countAfter;
    }
    EXPECT_EQ(memcmp(copy, block_, sizeof(TimelineBlock)), 0) << c.name;
  }
  free(copy);
}

TEST_F(TimelineTest, ItemIndexIsTrackMajor) {
  EXPECT_EQ(TimelineItemIndex(0, 0), 0u);
  // The index is track times 1024 plus item: 3 * 1024 + 1 = 3073.
  EXPECT_EQ(TimelineItemIndex(3, 1), 3073u);
  EXPECT_EQ(TimelineItemIndex(31, 1023), kTimelineItems - 1);
}

}  // namespace
