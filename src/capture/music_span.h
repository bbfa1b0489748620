// The music of a captured span as the writers take it: a length and a reader of its samples. The
// capture run makes one from the player's decoders (capture_audio.h); the frame writer and the WAV
// writer read it when the frames are done.
#pragma once

#include <cstdint>

// The music of the captured span, read in order by the writer when it finishes: `read` fills
// `frames` sample frames (44,100 Hz, signed 16-bit stereo, interleaved) and returns false when it
// cannot. `sampleFrames` is the sound track's whole length; a null `read` means no sound track.
struct MusicSpan {
  uint64_t sampleFrames;
  bool (*read)(void* user, int16_t* samples, uint32_t frames);
  void* user;
};
