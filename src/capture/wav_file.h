// The sound track of a capture as a canonical WAV file: a 44-byte RIFF header (PCM, 2 channels,
// 44,100 Hz, 16 bits) and the samples little-endian. The frame writer calls it when it finishes,
// for "music.wav" in a directory output and for the sound that ffmpeg muxes into a video. The
// samples are read from the MusicSpan a chunk at a time, so the song is never whole in memory.
#pragma once

#include <cstdint>
#include <string>

#include "capture/music_span.h"
#include "capture/output_file.h"

constexpr uint32_t kWavHeaderSize = 44;
// RIFF sizes are 32-bit: the data may hold at most this many sample frames (about 6.7 hours).
constexpr uint64_t kWavMaxSampleFrames = (UINT32_MAX - 36) / 4;

// The header of a file holding `sampleFrames` sample frames (at most kWavMaxSampleFrames).
void WavHeaderMake(uint64_t sampleFrames, uint8_t header[kWavHeaderSize]);

// Writes the header and music.sampleFrames sample frames read from `music` into `file`. False,
// with the error text, when the span is too long, `music` cannot read or a write fails.
bool WavFileWrite(OutputFile* file, const MusicSpan& music, std::string* error);
