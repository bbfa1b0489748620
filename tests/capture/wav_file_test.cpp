// The WAV writer: the canonical 44-byte header and the samples, little-endian, streamed from the
// music in chunks.
#include "capture/wav_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace {

// A music source counting the sample frames it was asked for, whose samples are a ramp through
// negative and positive values: sample i is (i * 977) wrapped to 16 bits.
struct RampMusic {
  uint64_t handedOut = 0;
  uint64_t failAfter = UINT64_MAX;  // read fails once this many frames are out
};

int16_t RampSample(uint64_t index) { return int16_t(uint16_t(index * 977)); }

bool RampRead(void* user, int16_t* samples, uint32_t frames) {
  RampMusic* music = static_cast<RampMusic*>(user);
  if (music->handedOut + frames > music->failAfter) return false;
  for (uint32_t i = 0; i < frames * 2; ++i) samples[i] = RampSample(music->handedOut * 2 + i);
  music->handedOut += frames;
  return true;
}

// Writes `frames` sample frames of `music` to DIR/music.wav; returns the file or "" on failure.
std::string WriteWav(const ScratchDir& dir, RampMusic* music, uint64_t frames, std::string* error) {
  OutputFolder folder;
  std::string reason;
  if (!OutputFolderOpen(&folder, dir.path, &reason)) return "";
  OutputFile file;
  const bool opened = OutputFileOpen(&file, folder, "music.wav", dir.File("music.wav"), error);
  OutputFolderClose(&folder);
  if (!opened) return "";
  MusicSpan span{frames, RampRead, music};
  if (!WavFileWrite(&file, span, error)) {
    OutputFileDiscard(&file);
    return "";
  }
  if (!OutputFileClose(&file, error)) return "";
  return ReadFileBytes(dir.File("music.wav"));
}

std::string LittleEndian(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
  return out;
}

TEST(WavFileTest, WritesTheHeaderAndEverySampleAcrossChunks) {
  // More than two of the writer's chunks, ending inside the third.
  const uint64_t frames = 10000;
  ScratchDir dir;
  RampMusic music;
  std::string error;
  std::string wav = WriteWav(dir, &music, frames, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(music.handedOut, frames);

  const uint32_t dataSize = uint32_t(frames * 4);
  std::string header = "RIFF" + LittleEndian(36 + dataSize, 4) + "WAVEfmt " + LittleEndian(16, 4) +
                       LittleEndian(1, 2) + LittleEndian(2, 2) + LittleEndian(44100, 4) +
                       LittleEndian(176400, 4) + LittleEndian(4, 2) + LittleEndian(16, 2) + "data" +
                       LittleEndian(dataSize, 4);
  ASSERT_EQ(wav.size(), 44 + dataSize);
  EXPECT_EQ(wav.substr(0, 44), header);
  for (uint64_t i = 0; i < frames * 2; ++i) {
    ASSERT_EQ(wav.substr(44 + i * 2, 2), LittleEndian(uint16_t(RampSample(i)), 2))
        << "sample " << i;
  }
}

TEST(WavFileTest, FailsWhenTheMusicCannotBeReadOrDoesNotFit) {
  struct Case {
    const char* name;
    uint64_t frames;
    uint64_t failAfter;
    const char* errorHolds;
  };
  const Case cases[] = {
      {"read fails in the second chunk", 10000, 5000, "could not be read"},
      // Refused before any read: the music here would fail at once.
      {"longer than a RIFF size holds", kWavMaxSampleFrames + 1, 0, "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    RampMusic music;
    music.failAfter = c.failAfter;
    std::string error;
    EXPECT_EQ(WriteWav(dir, &music, c.frames, &error), "");
    EXPECT_NE(error.find(c.errorHolds), std::string::npos) << error;
    EXPECT_NE(error.find("music.wav"), std::string::npos) << error;
  }
}

}  // namespace
