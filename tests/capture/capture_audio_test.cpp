// The music of a captured span: where a span starts and how many sample frames it holds, and the
// samples the span reader hands out after OpenMusic, compared with the decoders' own samples read
// from the music's start in device buffers. The music source is process-wide, so each reading runs
// in a forked child.
#include "capture/capture_audio.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/music.h"
#include "support/decoded_music.h"
#include "support/run_program.h"

namespace {

const std::string kMusicDir = QV_SOURCE_DIR "/tests/data/music/";

TEST(MusicSpan, FirstSampleIsTheStartInSampleFramesRoundedDown) {
  struct Case {
    const char* name;
    uint32_t fromMs;
    uint64_t first;
  };
  const Case cases[] = {
      {"Zero", 0, 0},
      {"OneMillisecond", 1, 44},  // 44.1
      {"Tenth", 100, 4410},
      {"FractionAboveOneHalf", 1235, 54463},        // 54,463.5
      {"JustBelowASecond", 999, 44055},             // 44,055.9
      {"LatestStart", 4294967295u, 189408057709u},  // past 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MusicSpanFirstSample(c.fromMs), c.first) << c.name;
  }
}

TEST(MusicSpan, LengthIsTheFramesDurationRoundedToNearest) {
  struct Case {
    const char* name;
    uint32_t frames;
    uint32_t fps;
    uint64_t sampleFrames;
  };
  const Case cases[] = {
      {"NoFrames", 0, 60, 0},
      {"OneSecond", 10, 10, 44100},
      {"OneFrameAtSixty", 1, 60, 735},
      {"FractionBelowOneHalf", 10, 13, 33923},           // 33,923.08
      {"FractionAboveOneHalf", 2, 13, 6785},             // 6,784.6
      {"OneHalfRoundsUp", 1, 8, 5513},                   // 5,512.5
      {"MostFrames", 4294967295u, 1, 189408057709500u},  // past 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MusicSpanSampleFrames(c.frames, c.fps), c.sampleFrames) << c.name;
  }
}

// Opens `path` with the player's OpenMusic in a child process, starts a span reader at `first`
// and reads `reads` sample frames after one another into a buffer prefilled with a pattern, so
// that silence must be written, not left. The bytes read, or "" when the child failed.
std::string SpanReadInChild(const std::string& path, uint64_t first,
                            const std::vector<uint32_t>& reads) {
  ScratchDir dir;
  const std::string outPath = dir.File("span.raw");
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!OpenMusic(path.c_str())) _exit(90);
    MusicSpanReader reader;
    MusicSpanReaderStart(&reader, first);
    std::string bytes;
    for (uint32_t frames : reads) {
      std::vector<int16_t> samples(size_t(frames) * 2, 0x5a5a);
      if (!MusicSpanReaderRead(&reader, samples.data(), frames)) _exit(91);
      bytes.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    }
    // _exit: the child must not run the parent's test framework at exit.
    _exit(WriteFileBytes(outPath, bytes) ? 0 : 92);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return ReadFileBytes(outPath);
}

TEST(MusicSpanReader, HandsOutTheDecodersSamplesFromTheFirstSampleOn) {
  struct Case {
    const char* name;
    const char* file;
    int64_t first;  // sample frame; counted from the end of the sound when fromEnd
    bool fromEnd;
    std::vector<uint32_t> reads;
  };
  const Case cases[] = {
      {"OggFromTheStart", "tone.ogg", 0, false, {3 * kDeviceBufferFrames + 17}},
      // Starts inside the second device buffer; the reads end and begin anywhere in buffers.
      {"OggFromInsideABuffer", "tone.ogg", 10000, false, {1, 5000, 2999, 20000}},
      {"OggFromABufferBoundary", "tone.ogg", kDeviceBufferFrames, false, {8192, 8192}},
      {"SurroundOggMixedToStereo", "surround.ogg", 3000, false, {20000}},
      {"ModuleFromTheStart", "tune.xm", 0, false, {2 * kDeviceBufferFrames}},
      {"ModuleFromInsideABuffer", "tune.xm", 20000, false, {7000, 30000}},
      // After the sound's last sample, in the last decoded buffer and beyond, is silence.
      {"OggAcrossItsEnd", "tone.ogg", -1000, true, {20000}},
      {"ModuleAcrossItsEnd", "tune.xm", -1000, true, {20000}},
      {"OggStartingPastItsEnd", "tone.ogg", 50000, true, {10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kMusicDir + c.file;
    const std::string music = DecodedMusicBytes(path);
    ASSERT_FALSE(music.empty());
    const int64_t soundEnd = int64_t(music.find_last_not_of('\0') / 4) + 1;
    const uint64_t first = uint64_t(c.fromEnd ? soundEnd + c.first : c.first);
    uint64_t frames = 0;
    for (uint32_t read : c.reads) frames += read;
    const std::string expected = MusicSpanBytes(music, first, frames);
    if (int64_t(first) < soundEnd) {
      EXPECT_NE(expected.find_first_not_of('\0'), std::string::npos)
          << "the span should hold sound";
    }
    const std::string got = SpanReadInChild(path, first, c.reads);
    ASSERT_EQ(got.size(), expected.size());
    size_t same = 0;
    while (same < got.size() && got[same] == expected[same]) ++same;
    EXPECT_EQ(same, got.size()) << "the first differing byte";
  }
}

}  // namespace
