#include "capture/wav_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Sample frames read from the music per chunk: 16 KiB of samples.
constexpr uint32_t kWavChunkFrames = 4096;

void PutLittleEndian16(uint8_t* out, uint16_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}

void PutLittleEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}

}  // namespace

void WavHeaderMake(uint64_t sampleFrames, uint8_t header[kWavHeaderSize]) {
  const uint32_t dataSize = uint32_t(sampleFrames * 4);
  memcpy(header, "RIFF", 4);
  PutLittleEndian32(header + 4, 36 + dataSize);
  memcpy(header + 8, "WAVEfmt ", 8);
  PutLittleEndian32(header + 16, 16);      // size of the format block
  PutLittleEndian16(header + 20, 1);       // PCM
  PutLittleEndian16(header + 22, 2);       // channels
  PutLittleEndian32(header + 24, 44100);   // sample rate
  PutLittleEndian32(header + 28, 176400);  // bytes per second
  PutLittleEndian16(header + 32, 4);       // bytes per sample frame
  PutLittleEndian16(header + 34, 16);      // bits per sample
  memcpy(header + 36, "data", 4);
  PutLittleEndian32(header + 40, dataSize);
}

bool WavFileWrite(OutputFile* file, const MusicSpan& music, std::string* error) {
  if (music.sampleFrames > kWavMaxSampleFrames) {
    *error = "cannot write " + file->shownPath + ": the sound track is too long for a WAV file";
    return false;
  }
  uint8_t header[kWavHeaderSize];
  WavHeaderMake(music.sampleFrames, header);
  if (!OutputFileWrite(file, header, sizeof header, error)) return false;

  std::vector<int16_t> samples(size_t(kWavChunkFrames) * 2);
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (uint64_t done = 0; done < music.sampleFrames;) {
    uint32_t frames = uint32_t(std::min<uint64_t>(kWavChunkFrames, music.sampleFrames - done));
    if (!music.read(music.user, samples.data(), frames)) {
      *error = "cannot write " + file->shownPath + ": the music could not be read";
      return false;
    }
    // Byte by byte, so the file is little-endian whatever the machine's order.
    for (uint32_t i = 0; i < frames * 2; ++i)
      PutLittleEndian16(&bytes[i * 2], uint16_t(samples[i]));
    if (!OutputFileWrite(file, bytes.data(), size_t(frames) * 4, error)) return false;
    done += frames;
  }
  return true;
}
