// The music of a captured span, decoded offline by the player's own decoders. The capture run
// opens the demo's music as the player does (OpenMusic), then reads the span that its frames last:
// the same samples the player hands to the sound device, from the music's start, in buffers of
// the device's size, so what the capture writes is exactly what the player plays.
//
// Reads the process-wide music source of player/music.h. Main thread, or the writer's thread once
// the frames are drawn; never both at once.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/music_span.h"

// The position in the music's decoded samples.
struct MusicSpanReader {
  uint64_t position;            // sample frames handed out or skipped so far
  std::vector<int16_t> buffer;  // one device buffer of decoded samples
  uint32_t bufferAt;            // sample frames of `buffer` already used
};

// The first sample frame of a capture that starts at `fromMs`: floor(fromMs × 44.1).
uint64_t MusicSpanFirstSample(uint32_t fromMs);
// The sample frames that `frames` frames at `fps` last: frames × 44,100 / fps, rounded to nearest.
uint64_t MusicSpanSampleFrames(uint32_t frames, uint32_t fps);

// Starts reading at sample frame `firstSample` of the open music, decoding and dropping what comes
// before it.
void MusicSpanReaderStart(MusicSpanReader* reader, uint64_t firstSample);

// MusicSpan's read: the next `frames` sample frames (silence after the music's end).
bool MusicSpanReaderRead(void* reader, int16_t* samples, uint32_t frames);
