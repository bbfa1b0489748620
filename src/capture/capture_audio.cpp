#include "capture/capture_audio.h"

#include <cstring>

#include "player/music.h"

uint64_t MusicSpanFirstSample(uint32_t fromMs) { return uint64_t(fromMs) * 441 / 10; }

uint64_t MusicSpanSampleFrames(uint32_t frames, uint32_t fps) {
  return (uint64_t(frames) * 44100 + fps / 2) / fps;
}

namespace {

// Decodes the next device buffer. SDL hands the callback a buffer of silence, so after the
// music's end the samples are zero, as the player plays them.
void MusicSpanReaderFill(MusicSpanReader* reader) {
  reader->buffer.assign(size_t(kAudioBufferFrames) * 2, 0);
  MusicDecode(reinterpret_cast<Uint8*>(reader->buffer.data()),
              static_cast<int>(reader->buffer.size() * sizeof(int16_t)));
  reader->bufferAt = 0;
}

}  // namespace

void MusicSpanReaderStart(MusicSpanReader* reader, uint64_t firstSample) {
  reader->position = 0;
  reader->buffer.clear();
  reader->bufferAt = 0;
  // The decoders are read from the music's start in the device's buffer size, as the player reads
  // them, so that the span holds the very samples the player plays.
  while (reader->position < firstSample) {
    if (reader->bufferAt * 2 >= reader->buffer.size()) MusicSpanReaderFill(reader);
    uint64_t left = reader->buffer.size() / 2 - reader->bufferAt;
    uint64_t skip = firstSample - reader->position < left ? firstSample - reader->position : left;
    reader->bufferAt += static_cast<uint32_t>(skip);
    reader->position += skip;
  }
}

bool MusicSpanReaderRead(void* user, int16_t* samples, uint32_t frames) {
  MusicSpanReader* reader = static_cast<MusicSpanReader*>(user);
  while (frames > 0) {
    if (reader->bufferAt * 2 >= reader->buffer.size()) MusicSpanReaderFill(reader);
    uint32_t left = static_cast<uint32_t>(reader->buffer.size() / 2) - reader->bufferAt;
    uint32_t take = frames < left ? frames : left;
    memcpy(samples, reader->buffer.data() + size_t(reader->bufferAt) * 2,
           size_t(take) * 2 * sizeof(int16_t));
    samples += size_t(take) * 2;
    reader->bufferAt += take;
    reader->position += take;
    frames -= take;
  }
  return true;
}
