#include "engine/timeline.h"

#include "engine/console.h"

bool TimelineAddItem(uint32_t start, uint32_t end, uint32_t item, uint8_t track,
                     TimelineBlock* block) {
  if (track >= kTimelineTracks) {
    ConsolePrintf("Timeline track %u: only 32 tracks are kept, item %u left out.\n", track, item);
    return false;
  }
  if (item >= kTimelineTrackItems || end >= kTimelineEndLimit) {
    ConsolePrintf(
        "Timeline track %u: item %u does not fit in 1024 items and 1024 seconds, the track ends "
        "before it.\n",
        track, item);
    if (block->itemCount[track] > item) block->itemCount[track] = item;
    return false;
  }
  // The seconds whose start instant 100 * s lies within [start, end]; none when a negative gap or
  // length has put the end before the start.
  uint32_t first = start / 100 + (start % 100 != 0 ? 1 : 0);
  uint32_t last = end / 100;
  for (uint32_t s = first; s <= last; ++s) block->buckets[track][s] = item;
  block->itemEnd[track][item] = end;
  return true;
}
