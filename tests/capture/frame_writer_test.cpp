// The frame writer end to end: a directory of PNG frames with music.wav, one PNG, and videos made
// by Debian's ffmpeg (checked with ffprobe); failures and abandons that leave nothing behind.
#include "capture/frame_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/image_decoder.h"
#include "support/run_program.h"

namespace {

// The capture program ignores SIGPIPE; so does this test program.
const bool kSigpipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

std::vector<std::string> DirNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Frame `index` of a capture: bottom-up BGRA whose bytes depend on frame, row and column.
std::vector<uint8_t> Frame(uint32_t width, uint32_t height, uint32_t index) {
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  for (size_t i = 0; i < bgra.size(); ++i) {
    size_t row = i / (width * 4);
    bgra[i] = uint8_t(i * 5 + row * 11 + index * 40);
  }
  return bgra;
}

// The pixels of a PNG file, top-down; empty when it does not decode as RGB.
std::vector<uint8_t> DecodePng(const std::string& path, int* width, int* height) {
  std::string bytes = ReadFileBytes(path);
  int channels = 0;
  uint8_t* pixels = ImageDecode(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
                                width, height, &channels);
  if (!pixels || channels != 3) return {};
  std::vector<uint8_t> out(pixels, pixels + size_t(*width) * *height * 3);
  ImageFree(pixels);
  return out;
}

// A frame as a picture holds it: RGB, rows from the top.
std::vector<uint8_t> TopDown(const std::vector<uint8_t>& bgraBottomUp, uint32_t width,
                             uint32_t height) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = bgraBottomUp.data() + size_t(height - 1 - y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      out.insert(out.end(), {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]});
    }
  }
  return out;
}

// Sample frame i of the test music: left i, right -i (16-bit wrap).
bool CountingMusicRead(void* user, int16_t* samples, uint32_t frames) {
  uint64_t* next = static_cast<uint64_t*>(user);
  for (uint32_t i = 0; i < frames; ++i, ++*next) {
    samples[i * 2] = int16_t(uint16_t(*next));
    samples[i * 2 + 1] = int16_t(uint16_t(0 - *next));
  }
  return true;
}

const MusicSpan kNoMusic = {0, nullptr, nullptr};

// Opens a writer, pushes `frames` frames and finishes it with `music`.
bool Capture(const FrameWriterSettings& settings, uint32_t frames, const MusicSpan& music,
             std::string* error) {
  FrameWriter* writer = FrameWriterOpen(settings, error);
  if (!writer) return false;
  for (uint32_t i = 0; i < frames; ++i) {
    if (!FrameWriterPush(writer, Frame(settings.width, settings.height, i).data())) break;
  }
  return FrameWriterFinish(writer, music, error);
}

// QV_FFMPEG set for the scope of one test.
struct FfmpegProgramOverride {
  explicit FfmpegProgramOverride(const std::string& program) {
    setenv("QV_FFMPEG", program.c_str(), 1);
  }
  ~FfmpegProgramOverride() { unsetenv("QV_FFMPEG"); }
};

TEST(FrameWriterTest, DirectoryHoldsEveryFrameAndTheMusic) {
  ScratchDir scratch;
  const std::string dir = scratch.File("frames");
  const uint32_t width = 7, height = 5;
  uint64_t nextSample = 0;
  const MusicSpan music = {1000, CountingMusicRead, &nextSample};
  std::string error;
  ASSERT_TRUE(Capture({kOutputDirectory, dir + "/", width, height, 30}, 3, music, &error)) << error;

  EXPECT_EQ(DirNames(dir), (std::vector<std::string>{"frame-000000.png", "frame-000001.png",
                                                     "frame-000002.png", "music.wav"}));
  for (uint32_t i = 0; i < 3; ++i) {
    int w = 0, h = 0;
    std::vector<uint8_t> pixels =
        DecodePng(dir + "/frame-00000" + std::to_string(i) + ".png", &w, &h);
    EXPECT_EQ(w, int(width));
    EXPECT_EQ(h, int(height));
    EXPECT_TRUE(pixels == TopDown(Frame(width, height, i), width, height)) << "frame " << i;
  }
  std::string wav = ReadFileBytes(dir + "/music.wav");
  ASSERT_EQ(wav.size(), 44u + 4000u);
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(nextSample, 1000u);
  // Sample frame 999: left 999 = 0x03e7, right -999 = 0xfc19.
  EXPECT_EQ(wav.substr(44 + 999 * 4), std::string("\xe7\x03\x19\xfc", 4));
}

TEST(FrameWriterTest, DirectoryWithoutMusicReplacesFramesAndKeepsAnOldWav) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("frame-000000.png"), "an older capture's frame"));
  ASSERT_TRUE(WriteFileBytes(dir.File("music.wav"), "an older capture's music"));
  std::string error;
  ASSERT_TRUE(Capture({kOutputDirectory, dir.path, 4, 4, 30}, 1, kNoMusic, &error)) << error;
  int w = 0, h = 0;
  EXPECT_FALSE(DecodePng(dir.File("frame-000000.png"), &w, &h).empty());
  EXPECT_EQ(ReadFileBytes(dir.File("music.wav")), "an older capture's music");
  EXPECT_EQ(DirNames(dir.path), (std::vector<std::string>{"frame-000000.png", "music.wav"}));
}

TEST(FrameWriterTest, PngHoldsTheFirstFrameOnly) {
  ScratchDir dir;
  const std::string path = dir.File("shot.png");
  ASSERT_TRUE(WriteFileBytes(path, "an older picture"));
  std::string error;
  FrameWriter* writer = FrameWriterOpen({kOutputPng, path, 6, 3, 30}, &error);
  ASSERT_NE(writer, nullptr) << error;
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(FrameWriterPush(writer, Frame(6, 3, i).data()));
  EXPECT_EQ(FrameWriterFrames(writer), 3u);
  ASSERT_TRUE(FrameWriterFinish(writer, kNoMusic, &error)) << error;
  int w = 0, h = 0;
  EXPECT_TRUE(DecodePng(path, &w, &h) == TopDown(Frame(6, 3, 0), 6, 3));
  std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(bytes.find("IEND"), bytes.rfind("IEND")) << "one picture, not several back to back";
  EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{"shot.png"});
}

TEST(FrameWriterTest, UnwritableOutputFailsAtOpenNamingIt) {
  ScratchDir dir;
  // A path under a regular file cannot be written even by root.
  ASSERT_TRUE(WriteFileBytes(dir.File("plain"), "x"));
  struct Case {
    CaptureOutputKind kind;
    std::string path;
  };
  const Case cases[] = {
      {kOutputDirectory, dir.File("plain/frames")}, {kOutputDirectory, dir.File("plain")},
      {kOutputPng, dir.File("plain/shot.png")},     {kOutputMp4, dir.File("plain/demo.mp4")},
      {kOutputMkv, dir.File("missing/demo.mkv")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(FrameWriterOpen({c.kind, c.path, 4, 4, 30}, &error), nullptr);
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{"plain"});
  }
}

// A frame or music.wav that cannot be written: here a non-empty directory stands at its hidden
// temporary name, which the writer cannot replace (root included).
TEST(FrameWriterTest, WriteFailureRemovesTheFramesPutInPlace) {
  struct Case {
    const char* name;
    const char* blocked;
    const char* errorHolds;
  };
  const Case cases[] = {
      {"second frame", ".frame-000001.png.partial", "frame-000001.png: Is a directory"},
      {"music", ".music.wav.partial", "music.wav: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File(".keep"), "x"));
    ASSERT_EQ(mkdir(dir.File(c.blocked).c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(dir.File(c.blocked) + "/x", "x"));
    uint64_t nextSample = 0;
    std::string error;
    EXPECT_FALSE(Capture({kOutputDirectory, dir.path, 4, 4, 30}, 3,
                         {100, CountingMusicRead, &nextSample}, &error));
    EXPECT_NE(error.find(c.errorHolds), std::string::npos) << error;
    std::vector<std::string> left{".keep", c.blocked};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(DirNames(dir.path), left);
  }
}

// Pushes frames until one is refused, as the capture run does, with a bound so a writer that
// never fails ends the test.
TEST(FrameWriterTest, PushIsRefusedAfterAFailedFrame) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.File(".frame-000001.png.partial").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(dir.File(".frame-000001.png.partial/x"), "x"));
  std::string error;
  FrameWriter* writer = FrameWriterOpen({kOutputDirectory, dir.path, 4, 4, 30}, &error);
  ASSERT_NE(writer, nullptr) << error;
  std::vector<uint8_t> frame = Frame(4, 4, 0);
  bool refused = false;
  for (int i = 0; i < 100000 && !refused; ++i) refused = !FrameWriterPush(writer, frame.data());
  EXPECT_TRUE(refused);
  EXPECT_FALSE(FrameWriterFinish(writer, kNoMusic, &error));
  EXPECT_NE(error.find("frame-000001.png"), std::string::npos) << error;
}

TEST(FrameWriterTest, AbandonLeavesNothing) {
  // Each output starts beside the hidden file an earlier capture, killed, left: whether ffmpeg has
  // made its file yet or not, the abandon must remove what stands at that name.
  struct Case {
    CaptureOutputKind kind;
    const char* name;
    const char* stale;
  };
  const Case cases[] = {
      {kOutputDirectory, "frames", nullptr},
      {kOutputPng, "shot.png", ".shot.png.partial"},
      {kOutputMp4, "demo.mp4", ".demo.mp4.video.partial"},
      {kOutputMkv, "demo.mkv", ".demo.mkv.video.partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.stale) {
      ASSERT_TRUE(WriteFileBytes(dir.File(c.stale), "left by a killed capture"));
    }
    std::string error;
    FrameWriter* writer = FrameWriterOpen({c.kind, dir.File(c.name), 16, 8, 30}, &error);
    ASSERT_NE(writer, nullptr) << error;
    for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(FrameWriterPush(writer, Frame(16, 8, i).data()));
    FrameWriterAbandon(writer);
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{});
  }
}

TEST(FrameWriterTest, AbandonKeepsADirectoryItDidNotMake) {
  ScratchDir dir;
  std::string error;
  FrameWriter* writer = FrameWriterOpen({kOutputDirectory, dir.path, 4, 4, 30}, &error);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_TRUE(FrameWriterPush(writer, Frame(4, 4, 0).data()));
  FrameWriterAbandon(writer);
  EXPECT_TRUE(Exists(dir.path));
  EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{});
}

// ffprobe's answer for one stream entry of `path`, as "key=value" lines.
std::string Probe(const std::string& path, const char* stream, const char* entries) {
  ProgramResult result =
      RunProgram("/usr/bin/ffprobe",
                 {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                  std::string("stream=") + entries, "-of", "default=noprint_wrappers=1", path},
                 ".");
  return result.status == 0 ? result.out : "ffprobe failed: " + result.err;
}

double ProbeNumber(const std::string& probe, const std::string& key) {
  size_t at = probe.find(key + "=");
  return at == std::string::npos ? NAN : atof(probe.c_str() + at + key.size() + 1);
}

// The sound track of a video decoded to 16-bit stereo samples, little-endian.
std::string DecodedSamples(const std::string& path) {
  ProgramResult result = RunProgram(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-ac", "2", "-ar", "44100", "-"},
      ".");
  return result.status == 0 ? result.out : "";
}

TEST(FrameWriterTest, VideoHoldsEveryFrameAndTheMusic) {
  ASSERT_TRUE(kSigpipeIgnored);
  struct Case {
    CaptureOutputKind kind;
    const char* name;
    uint32_t width, height;
    const char* videoCodec;
    const char* audioCodec;
    uint32_t probedWidth, probedHeight;
  };
  const Case cases[] = {
      {kOutputMp4, "demo.mp4", 64, 48, "h264", "aac", 64, 48},
      {kOutputMp4, "odd.mp4", 63, 47, "h264", "aac", 64, 48},
      {kOutputMkv, "demo.mkv", 63, 47, "ffv1", "flac", 63, 47},
  };
  const uint32_t frames = 12, fps = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File(c.name);
    uint64_t nextSample = 0;
    const MusicSpan music = {uint64_t(frames) * 44100 / fps, CountingMusicRead, &nextSample};
    std::string error;
    ASSERT_TRUE(Capture({c.kind, path, c.width, c.height, fps}, frames, music, &error)) << error;
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{c.name});

    std::string video =
        Probe(path, "v", "codec_name,width,height,r_frame_rate,nb_read_frames,duration");
    EXPECT_NE(video.find(std::string("codec_name=") + c.videoCodec), std::string::npos) << video;
    EXPECT_EQ(ProbeNumber(video, "width"), c.probedWidth) << video;
    EXPECT_EQ(ProbeNumber(video, "height"), c.probedHeight) << video;
    EXPECT_NE(video.find("r_frame_rate=24/1"), std::string::npos) << video;
    EXPECT_EQ(ProbeNumber(video, "nb_read_frames"), frames) << video;

    std::string audio = Probe(path, "a", "codec_name,sample_rate,channels");
    EXPECT_NE(audio.find(std::string("codec_name=") + c.audioCodec), std::string::npos) << audio;
    EXPECT_EQ(ProbeNumber(audio, "sample_rate"), 44100) << audio;
    EXPECT_EQ(ProbeNumber(audio, "channels"), 2) << audio;
    // The sound lasts as long as the frames, give or take one frame (AAC pads its last block).
    std::string samples = DecodedSamples(path);
    EXPECT_NEAR(double(samples.size() / 4), double(music.sampleFrames), 44100.0 / fps);
    if (c.kind == kOutputMkv) {
      // FLAC is lossless: the file holds exactly the music's samples.
      ASSERT_EQ(samples.size(), music.sampleFrames * 4);
      EXPECT_EQ(samples.substr(999 * 4, 4), std::string("\xe7\x03\x19\xfc", 4));
    }
  }
}

// FFV1 is lossless: the first frame read back from the file is the pushed frame, top-down.
TEST(FrameWriterTest, MkvWithoutMusicHoldsTheFramesExactly) {
  ScratchDir dir;
  const std::string path = dir.File("demo.mkv");
  std::string error;
  ASSERT_TRUE(Capture({kOutputMkv, path, 9, 5, 30}, 2, kNoMusic, &error)) << error;
  EXPECT_EQ(Probe(path, "a", "codec_name"), "");
  ProgramResult raw = RunProgram(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
      ".");
  ASSERT_EQ(raw.status, 0) << raw.err;
  std::vector<uint8_t> expected = TopDown(Frame(9, 5, 0), 9, 5);
  EXPECT_TRUE(raw.out == std::string(expected.begin(), expected.end()));
}

TEST(FrameWriterTest, VideoWithoutAWorkingFfmpegLeavesNothing) {
  ASSERT_TRUE(kSigpipeIgnored);
  ScratchDir scripts;
  const std::string failing = scripts.File("ffmpeg-fails");
  ASSERT_TRUE(WriteFileBytes(failing, "#!/bin/sh\necho starting >&2\necho boom >&2\nexit 1\n"));
  chmod(failing.c_str(), 0755);
  struct Case {
    const char* name;
    std::string program;
    std::string errorHolds;
  };
  const Case cases[] = {
      {"missing", "/nonexistent/ffmpeg", "apt-get install ffmpeg"},
      {"failing", failing, failing + " failed (exit status 1): starting / boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FfmpegProgramOverride program(c.program);
    ScratchDir dir;
    uint64_t nextSample = 0;
    std::string error;
    EXPECT_FALSE(Capture({kOutputMp4, dir.File("demo.mp4"), 64, 48, 30}, 40,
                         {1000, CountingMusicRead, &nextSample}, &error));
    EXPECT_NE(error.find(c.errorHolds), std::string::npos) << error;
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{});
  }
}

TEST(FrameWriterTest, NoFrameIsAnErrorForAPictureOrVideo) {
  const CaptureOutputKind kinds[] = {kOutputPng, kOutputMkv};
  const char* names[] = {"shot.png", "demo.mkv"};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    ScratchDir dir;
    std::string error;
    EXPECT_FALSE(Capture({kinds[k], dir.File(names[k]), 4, 4, 30}, 0, kNoMusic, &error));
    EXPECT_NE(error.find("no frame"), std::string::npos) << error;
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{});
  }
}

}  // namespace
