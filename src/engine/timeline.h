// The timeline block: one document's 32 tracks of up to 1024 items each, as parallel arrays, with a
// per-second index of the items and each item's end time. The player shell allocates one block per
// document and frees it; the timeline section loader fills the item fields and registers every item
// with TimelineAddItem; the frame renderer reads the block. The engine keeps no pointer to a block.
#pragma once

#include <cstdint>

constexpr uint32_t kTimelineTracks = 32;
constexpr uint32_t kTimelineTrackItems = 1024;
constexpr uint32_t kTimelineItems = kTimelineTracks * kTimelineTrackItems;
// A track spans at most 1024 seconds: its items end before this time (hundredths of a second).
constexpr uint32_t kTimelineSeconds = 1024;
constexpr uint32_t kTimelineEndLimit = kTimelineSeconds * 100;

// A TimelineItem is no record of its own: item n of track T is entry 1024 * T + n of every per-item
// array below. A ParamValue field is its 32-bit slots (an f32 constant, or a Curve id when the flag
// byte of the same entry is 1) followed by its flag bytes.
struct TimelineBlock {
  uint32_t itemCount[kTimelineTracks];
  uint32_t sceneId[kTimelineItems];      // 0 draws nothing
  uint32_t spaceBefore[kTimelineItems];  // gap after the previous item's end
  uint32_t offset[kTimelineItems];       // added to the local time for camera, fog and scene
  uint32_t length[kTimelineItems];
  uint32_t layerMode[kTimelineItems];
  uint32_t cameraX[kTimelineItems];
  uint8_t cameraXIsCurve[kTimelineItems];
  uint32_t cameraY[kTimelineItems];
  uint8_t cameraYIsCurve[kTimelineItems];
  uint32_t cameraZ[kTimelineItems];
  uint8_t cameraZIsCurve[kTimelineItems];
  uint32_t cameraRotX[kTimelineItems];  // degrees
  uint8_t cameraRotXIsCurve[kTimelineItems];
  uint32_t cameraRotY[kTimelineItems];
  uint8_t cameraRotYIsCurve[kTimelineItems];
  uint32_t cameraRotZ[kTimelineItems];
  uint8_t cameraRotZIsCurve[kTimelineItems];
  uint32_t fov[kTimelineItems];        // degrees (f32) or a Curve id, as `projection` says
  uint8_t projection[kTimelineItems];  // 0 constant fov, 1 orthographic, other: fov is a curve id
  float layerParams[kTimelineItems][8];
  int8_t fogMode[kTimelineItems];  // 0 or below: no fog, the fog fields are not read
  uint32_t fogDensity[kTimelineItems];
  uint8_t fogDensityIsCurve[kTimelineItems];
  uint32_t fogStart[kTimelineItems];
  uint8_t fogStartIsCurve[kTimelineItems];
  uint32_t fogEnd[kTimelineItems];
  uint8_t fogEndIsCurve[kTimelineItems];
  uint32_t fogColourMaterial[kTimelineItems];  // 0: white
  // For each track and whole second: the item from which the search for a time in it starts.
  uint32_t buckets[kTimelineTracks][kTimelineSeconds];
  // The inclusive end time of each item.
  uint32_t itemEnd[kTimelineTracks][kTimelineTrackItems];
};

// The entry of item n of a track in the per-item arrays.
inline uint32_t TimelineItemIndex(uint32_t track, uint32_t item) {
  return track * kTimelineTrackItems + item;
}

// Registers item `item` of `track`, whose span runs from `start` (the previous item's end, 0 for
// the first) to `end` (start + its gap + its length in 32-bit arithmetic, which a negative gap or
// length can put before `start`): every whole second whose start instant lies in the span gets the
// item as its bucket, and the item's end is recorded. Items are registered in order. An item the
// block cannot hold (track 32 or above, item 1024 or above, an end at or past 102400) is refused
// with one console line and false; the track then ends before it (`itemCount` is cut back to
// `item`), and nothing outside the block is written.
bool TimelineAddItem(uint32_t start, uint32_t end, uint32_t item, uint8_t track,
                     TimelineBlock* block);
