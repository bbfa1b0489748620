// The frame writer end to end: a directory of PNG frames with music.wav, one PNG, and videos made
// by Debian's ffmpeg (checked with ffprobe); failures and abandons that leave nothing behind.
#include "capture/frame_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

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

// Every file of a directory with its bytes, hidden ones included.
std::map<std::string, std::string> DirContents(const std::string& path) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : DirNames(path)) contents[name] = ReadFileBytes(path + "/" + name);
  return contents;
}

// A directory holding an earlier capture of `frames` frames with music.wav, and files that are not
// a capture's: they must never be touched.
void WriteEarlierCapture(const std::string& dir, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/frame-%06u.png", i);
    ASSERT_TRUE(WriteFileBytes(dir + name, "earlier frame " + std::to_string(i)));
  }
  ASSERT_TRUE(WriteFileBytes(dir + "/music.wav", "earlier music"));
  // Look-alikes of frame names whose numbers lie beyond every new capture's count: taken for a
  // capture's own, they would go as the earlier capture's surplus.
  for (const char* other : {"notes.txt", ".hidden", "frame-0000042.png", "frame-000009.png.bak",
                            "frame-00042.png", "Music.wav"}) {
    ASSERT_TRUE(WriteFileBytes(dir + "/" + other, std::string("not a capture's: ") + other));
  }
}

const std::vector<std::string> kOtherFiles = {
    ".hidden",  "Music.wav", "frame-0000042.png", "frame-00042.png", "frame-000009.png.bak",
    "notes.txt"};

// A capture over an earlier one, longer or shorter, with or without music: the directory ends
// holding this capture's frames and music and the files that are not a capture's, nothing else.
TEST(FrameWriterTest, DirectoryEndsHoldingExactlyTheNewCapture) {
  struct Case {
    const char* name;
    uint32_t earlierFrames;
    uint32_t frames;
    bool withMusic;
  };
  const Case cases[] = {
      {"shorter without music", 12, 3, false},
      {"shorter with music", 12, 3, true},
      {"longer with music", 2, 5, true},
      {"same length without music", 4, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteEarlierCapture(dir.path, c.earlierFrames);
    const std::map<std::string, std::string> before = DirContents(dir.path);
    uint64_t nextSample = 0;
    const MusicSpan music = c.withMusic ? MusicSpan{100, CountingMusicRead, &nextSample} : kNoMusic;
    std::string error;
    ASSERT_TRUE(Capture({kOutputDirectory, dir.path, 4, 4, 30}, c.frames, music, &error)) << error;

    std::vector<std::string> expected = kOtherFiles;
    for (uint32_t i = 0; i < c.frames; ++i) {
      expected.push_back("frame-00000" + std::to_string(i) + ".png");
      int w = 0, h = 0;
      EXPECT_TRUE(DecodePng(dir.File(expected.back()), &w, &h) == TopDown(Frame(4, 4, i), 4, 4))
          << expected.back();
    }
    if (c.withMusic) {
      expected.push_back("music.wav");
      EXPECT_EQ(ReadFileBytes(dir.File("music.wav")).size(), 44u + 400u);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DirNames(dir.path), expected);
    for (const std::string& other : kOtherFiles) {
      EXPECT_EQ(ReadFileBytes(dir.File(other)), before.at(other)) << other;
    }
  }
}

// RLIMIT_FSIZE for the scope of one test: a write past `bytes` fails as on a full disk (EFBIG,
// with SIGXFSZ ignored).
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
  rlimit saved;
};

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

// A frame or music.wav that cannot be written, as on a full disk, in a directory that holds an
// earlier capture: the capture fails naming the file, and the directory is exactly as it was.
TEST(FrameWriterTest, FailureLeavesTheDirectoryAsItWas) {
  struct Case {
    const char* name;
    uint32_t width,
        height;  // a 64 x 64 frame's PNG (864 bytes) passes the limit, a 4 x 4 one does not
    uint64_t sampleFrames;  // 1,000 sample frames (4,044 bytes) pass it, 100 do not
    const char* errorHolds;
  };
  const Case cases[] = {
      {"frames", 64, 64, 100, "/frame-00000"},
      {"music", 4, 4, 1000, "/music.wav: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteEarlierCapture(dir.path, 5);
    const std::map<std::string, std::string> before = DirContents(dir.path);
    uint64_t nextSample = 0;
    std::string error;
    {
      FileSizeLimit limit(600);
      EXPECT_FALSE(Capture({kOutputDirectory, dir.path, c.width, c.height, 30}, 3,
                           {c.sampleFrames, CountingMusicRead, &nextSample}, &error));
    }
    EXPECT_NE(error.find(dir.path + c.errorHolds), std::string::npos) << error;
    EXPECT_EQ(error.find(".qvcapture"), std::string::npos) << "names a hidden file: " << error;
    EXPECT_TRUE(DirContents(dir.path) == before);
  }
}

// Pushes frames until one is refused, as the capture run does, with a bound so a writer that
// never fails ends the test.
TEST(FrameWriterTest, PushIsRefusedAfterAFailedFrame) {
  ScratchDir dir;
  std::string error;
  FrameWriter* writer = FrameWriterOpen({kOutputDirectory, dir.path, 64, 64, 30}, &error);
  ASSERT_NE(writer, nullptr) << error;
  std::vector<uint8_t> frame = Frame(64, 64, 0);
  bool refused = false;
  {
    FileSizeLimit limit(600);
    for (int i = 0; i < 100000 && !refused; ++i) refused = !FrameWriterPush(writer, frame.data());
    EXPECT_TRUE(refused);
    EXPECT_FALSE(FrameWriterFinish(writer, kNoMusic, &error));
  }
  EXPECT_NE(error.find("frame-00000"), std::string::npos) << error;
  EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{});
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

// FFV1 is lossless: the first frame read back from the file is the pushed frame, top-down, and
// opaque whatever the alpha bytes read back held: the file has no alpha plane.
TEST(FrameWriterTest, MkvWithoutMusicHoldsTheFramesExactly) {
  ScratchDir dir;
  const std::string path = dir.File("demo.mkv");
  std::string error;
  ASSERT_TRUE(Capture({kOutputMkv, path, 9, 5, 30}, 2, kNoMusic, &error)) << error;
  EXPECT_EQ(Probe(path, "a", "codec_name"), "");
  EXPECT_NE(Probe(path, "v", "pix_fmt").find("pix_fmt=bgr0"), std::string::npos);
  ProgramResult raw = RunProgram(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
      ".");
  ASSERT_EQ(raw.status, 0) << raw.err;
  std::string expected;
  const std::vector<uint8_t> rgb = TopDown(Frame(9, 5, 0), 9, 5);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    expected += {char(rgb[i]), char(rgb[i + 1]), char(rgb[i + 2]), char(255)};
  }
  EXPECT_TRUE(raw.out == expected);
}

// The same frames and music give the same file, byte for byte, on every run, whatever the
// machine's cores: the second run is made with ffmpeg on one core only.
TEST(FrameWriterTest, VideoIsTheSameBytesEveryTime) {
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  ASSERT_GT(CPU_COUNT(&cores), 1) << "needs two cores to tell a core count's effect";
  for (CaptureOutputKind kind : {kOutputMp4, kOutputMkv}) {
    const char* suffix = kind == kOutputMp4 ? ".mp4" : ".mkv";
    SCOPED_TRACE(suffix);
    ScratchDir dir;
    for (const char* name : {"first", "second"}) {
      cpu_set_t oneCore;
      CPU_ZERO(&oneCore);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &cores)) {
          CPU_SET(cpu, &oneCore);
          break;
        }
      }
      // ffmpeg inherits the cores of the thread that starts it.
      if (std::string(name) == "second") sched_setaffinity(0, sizeof oneCore, &oneCore);
      uint64_t nextSample = 0;
      std::string error;
      const bool captured = Capture({kind, dir.File(name + std::string(suffix)), 320, 240, 24}, 12,
                                    {11025, CountingMusicRead, &nextSample}, &error);
      sched_setaffinity(0, sizeof cores, &cores);
      ASSERT_TRUE(captured) << error;
    }
    const std::string first = ReadFileBytes(dir.File("first" + std::string(suffix)));
    EXPECT_GT(first.size(), 1000u);
    EXPECT_TRUE(first == ReadFileBytes(dir.File("second" + std::string(suffix))));
  }
}

TEST(FrameWriterTest, VideoWithoutAWorkingFfmpegLeavesTheEarlierVideo) {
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
      {"missing", "/nonexistent/ffmpeg", "cannot start /nonexistent/ffmpeg"},
      {"failing", failing, failing + " failed (exit status 1): starting / boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FfmpegProgramOverride program(c.program);
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("demo.mp4"), "an earlier video"));
    uint64_t nextSample = 0;
    std::string error;
    EXPECT_FALSE(Capture({kOutputMp4, dir.File("demo.mp4"), 64, 48, 30}, 40,
                         {1000, CountingMusicRead, &nextSample}, &error));
    EXPECT_NE(error.find(c.errorHolds), std::string::npos) << error;
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{"demo.mp4"});
    EXPECT_EQ(ReadFileBytes(dir.File("demo.mp4")), "an earlier video");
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

// While a writer has an output open, a second one to the same output is refused, naming it, and
// touches nothing of the first; another output in the same directory opens beside it. Once the
// first is finished, the output can be written again.
TEST(FrameWriterTest, SecondWriterToTheSameOutputIsRefused) {
  struct Case {
    CaptureOutputKind kind;
    const char* name;
    const char* secondName;  // the same output, named otherwise
    const char* shownName;   // how the refusal names it
    const char* beside;      // another output in the same directory
  };
  const Case cases[] = {
      {kOutputDirectory, "frames", "./frames//", "./frames", "other"},
      {kOutputPng, "shot.png", "./shot.png", "./shot.png", "other.png"},
      {kOutputMkv, "demo.mkv", "./demo.mkv", "./demo.mkv", "other.mkv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string error;
    FrameWriter* first = FrameWriterOpen({c.kind, dir.File(c.name), 8, 8, 30}, &error);
    ASSERT_NE(first, nullptr) << error;
    ASSERT_TRUE(FrameWriterPush(first, Frame(8, 8, 0).data()));

    const std::string second = dir.File(c.secondName);
    EXPECT_EQ(FrameWriterOpen({c.kind, second, 8, 8, 30}, &error), nullptr);
    EXPECT_EQ(error, "cannot write " + dir.File(c.shownName) + ": another capture is writing it");
    FrameWriter* beside = FrameWriterOpen({c.kind, dir.File(c.beside), 8, 8, 30}, &error);
    ASSERT_NE(beside, nullptr) << error;
    ASSERT_TRUE(FrameWriterPush(beside, Frame(8, 8, 1).data()));

    ASSERT_TRUE(FrameWriterPush(first, Frame(8, 8, 2).data()));
    ASSERT_TRUE(FrameWriterFinish(first, kNoMusic, &error)) << error;
    ASSERT_TRUE(FrameWriterFinish(beside, kNoMusic, &error)) << error;
    EXPECT_EQ(DirNames(dir.path), Sorted({c.name, c.beside}));
    if (c.kind == kOutputDirectory) {
      EXPECT_EQ(DirNames(dir.File(c.name)), Sorted({"frame-000000.png", "frame-000001.png"}));
    }
    FrameWriter* again = FrameWriterOpen({c.kind, second, 8, 8, 30}, &error);
    ASSERT_NE(again, nullptr) << error;
    FrameWriterAbandon(again);
  }
}

// What a capture killed on the way left at its output's name (hidden entries only, of this version
// and of the one before) is gone after the next capture to that name; nothing else is touched, not
// even hidden files of the same look that belong to other outputs (a picture named
// "frame-000002.png" in the directory writes ".frame-000002.png.partial...").
TEST(FrameWriterTest, WhatAKilledCaptureLeftIsRemovedByTheNext) {
  struct Case {
    CaptureOutputKind kind;
    const char* name;
    std::vector<std::string> left;    // relative to the output's directory
    std::vector<std::string> others;  // other outputs' hidden files there, which stay
    bool withMusic;  // without, the names of the sound track's files are not reused
  };
  const Case cases[] = {
      {kOutputDirectory,
       "frames",
       {"frames/.qvcapture.lock", "frames/.qvcapture.partial/frame-000000.png",
        "frames/.qvcapture.partial-Ab3dE9/frame-000001.png",
        "frames/.qvcapture.partial-Ab3dE9/.earlier/frame-000002.png"},
       {"frames/.frame-000002.png.partial", "frames/.music.wav.partial",
        "frames/.frame-000002.png.partial-Ab3dE9", "frames/.qvcapture.partial-toolong"},
       true},
      {kOutputPng, "shot.png", {".shot.png.lock", ".shot.png.partial"}, {".other.png.lock"}, false},
      {kOutputMp4,
       "demo.mp4",
       {".demo.mp4.lock", ".demo.mp4.video.partial", ".demo.mp4.mux.partial", ".demo.mp4.music.wav",
        "..demo.mp4.music.wav.partial", ".demo.mp4.partial-x1Y2z3/video.mp4"},
       {".demo.mp4.partial-x1Y2z", ".demo.mp4.partial-x1Y2z3.mp4.partial-x1Y2z3"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File(".keep"), "someone else's"));
    for (const std::vector<std::string>* files : {&c.left, &c.others}) {
      for (const std::string& file : *files) {
        for (size_t slash = file.find('/'); slash != std::string::npos;
             slash = file.find('/', slash + 1)) {
          mkdir(dir.File(file.substr(0, slash)).c_str(), 0755);
        }
        ASSERT_TRUE(WriteFileBytes(dir.File(file), "left"));
      }
    }
    uint64_t nextSample = 0;
    std::string error;
    const MusicSpan music =
        c.withMusic ? MusicSpan{2940, CountingMusicRead, &nextSample} : kNoMusic;
    ASSERT_TRUE(Capture({c.kind, dir.File(c.name), 8, 8, 30}, 2, music, &error)) << error;
    std::vector<std::string> expected = {".keep", c.name};
    std::vector<std::string> expectedInside = {"frame-000000.png", "frame-000001.png", "music.wav"};
    for (const std::string& other : c.others) {
      const size_t slash = other.find('/');
      if (slash == std::string::npos) {
        expected.push_back(other);
      } else {
        expectedInside.push_back(other.substr(slash + 1));
      }
      EXPECT_EQ(ReadFileBytes(dir.File(other)), "left") << other;
    }
    EXPECT_EQ(DirNames(dir.path), Sorted(expected));
    if (c.kind == kOutputDirectory) {
      EXPECT_EQ(DirNames(dir.File(c.name)), Sorted(expectedInside));
    }
  }
}

// Every name a file system takes works, up to 255 bytes, though the hidden names beside it are
// longer still; a longer name fails at the open, before any frame, naming the output.
TEST(FrameWriterTest, NamesUpToTheLongestWork) {
  struct Case {
    CaptureOutputKind kind;
    const char* suffix;
  };
  const Case cases[] = {
      {kOutputDirectory, ""}, {kOutputPng, ".png"}, {kOutputMp4, ".mp4"}, {kOutputMkv, ".mkv"}};
  for (const Case& c : cases) {
    for (size_t length : {236u, 255u}) {
      SCOPED_TRACE(std::string(c.suffix) + " " + std::to_string(length));
      ScratchDir dir;
      const std::string name = std::string(length - strlen(c.suffix), 'n') + c.suffix;
      uint64_t nextSample = 0;
      std::string error;
      ASSERT_TRUE(Capture({c.kind, dir.File(name), 8, 8, 30}, 2,
                          {2940, CountingMusicRead, &nextSample}, &error))
          << error;
      EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{name});
    }
    SCOPED_TRACE(std::string(c.suffix) + " 256");
    ScratchDir dir;
    const std::string name = std::string(256 - strlen(c.suffix), 'n') + c.suffix;
    std::string error;
    EXPECT_EQ(FrameWriterOpen({c.kind, dir.File(name), 8, 8, 30}, &error), nullptr);
    EXPECT_EQ(error.rfind("cannot ", 0), 0u) << error;
    EXPECT_NE(error.find(dir.File(name) + ": File name too long"), std::string::npos) << error;
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{});
  }
}

// An earlier file made immutable for the scope of one test, as `chattr +i` does: it can be neither
// moved nor removed, even by root.
struct Immutable {
  explicit Immutable(const std::string& file) : path(file) { Set(true); }
  ~Immutable() { Set(false); }
  void Set(bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) ADD_FAILURE() << "no flags: " << path;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) ADD_FAILURE() << "not set: " << path;
    if (fd >= 0) close(fd);
  }
  std::string path;
};

// Over an earlier capture of 20 frames with music, a capture of 10 whose putting in place fails
// half-way: a directory made meanwhile at a name it must take, or an earlier file that cannot be
// moved, inside the new count or beyond it. Every step made is undone: the directory is exactly as
// before, and the line names the file.
TEST(FrameWriterTest, CommitThatCannotFinishLeavesTheEarlierCaptureWhole) {
  struct Case {
    const char* name;
    const char* directoryMade;  // made once the capture runs, with a file in it
    const char* immutable;      // an earlier file made immutable
    const char* errorHolds;
  };
  const Case cases[] = {
      {"directory at a frame's name", "frame-000003.png", nullptr,
       "/frame-000003.png: it is a directory"},
      {"directory at music.wav", "music.wav", nullptr, "/music.wav: it is a directory"},
      {"immutable frame inside the new count", nullptr, "frame-000005.png",
       "/frame-000005.png: Operation not permitted"},
      {"immutable frame beyond the new count", nullptr, "frame-000015.png",
       "/frame-000015.png: Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteEarlierCapture(dir.path, 20);
    std::string error;
    FrameWriter* writer = FrameWriterOpen({kOutputDirectory, dir.path, 4, 4, 30}, &error);
    ASSERT_NE(writer, nullptr) << error;
    for (uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(FrameWriterPush(writer, Frame(4, 4, i).data()));
    if (c.directoryMade) {
      ASSERT_EQ(remove(dir.File(c.directoryMade).c_str()), 0);
      ASSERT_EQ(mkdir(dir.File(c.directoryMade).c_str(), 0755), 0);
      ASSERT_TRUE(WriteFileBytes(dir.File(c.directoryMade) + "/kept", "someone's"));
    }
    std::unique_ptr<Immutable> immutable(c.immutable ? new Immutable(dir.File(c.immutable))
                                                     : nullptr);
    // What the directory holds but the capture's own hidden lock and staging directory.
    std::map<std::string, std::string> before = DirContents(dir.path);
    for (auto entry = before.begin(); entry != before.end();) {
      entry = entry->first.rfind(".qvcapture.", 0) == 0 ? before.erase(entry) : std::next(entry);
    }
    uint64_t nextSample = 0;
    EXPECT_FALSE(FrameWriterFinish(writer, {100, CountingMusicRead, &nextSample}, &error));
    EXPECT_NE(error.find(dir.path + c.errorHolds), std::string::npos) << error;
    EXPECT_TRUE(DirContents(dir.path) == before);
    if (c.directoryMade) {
      EXPECT_EQ(ReadFileBytes(dir.File(c.directoryMade) + "/kept"), "someone's");
    }
  }
}

// A picture named like a frame, written into a directory while a directory capture runs there:
// each output keeps to its own hidden files, and both end whole.
TEST(FrameWriterTest, APictureBesideADirectoryCaptureKeepsItsOwnFiles) {
  ScratchDir dir;
  std::string error;
  FrameWriter* picture =
      FrameWriterOpen({kOutputPng, dir.File("frame-000005.png"), 4, 4, 30}, &error);
  ASSERT_NE(picture, nullptr) << error;
  ASSERT_TRUE(FrameWriterPush(picture, Frame(4, 4, 7).data()));
  ASSERT_TRUE(Capture({kOutputDirectory, dir.path, 4, 4, 30}, 3, kNoMusic, &error)) << error;
  ASSERT_TRUE(FrameWriterFinish(picture, kNoMusic, &error)) << error;
  EXPECT_EQ(DirNames(dir.path), Sorted({"frame-000000.png", "frame-000001.png", "frame-000002.png",
                                        "frame-000005.png"}));
  int w = 0, h = 0;
  EXPECT_TRUE(DecodePng(dir.File("frame-000005.png"), &w, &h) == TopDown(Frame(4, 4, 7), 4, 4));
}

// The names that appeared in the directory (created or moved there) since the last call.
std::vector<std::string> NamesAppeared(int watch) {
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(watch, buffer, sizeof buffer);
    if (got <= 0) return names;
    for (ssize_t at = 0; at < got;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) names.push_back(event->name);
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
}

// The asked name appears once, when the file is complete: not at the open, where the name is
// tried, and so never as an empty file that a kill at the wrong moment would leave.
TEST(FrameWriterTest, TheNameAppearsOnlyWhenTheFileIsComplete) {
  for (const auto& [kind, name] :
       {std::pair<CaptureOutputKind, const char*>{kOutputPng, "shot.png"},
        std::pair<CaptureOutputKind, const char*>{kOutputMkv, "demo.mkv"}}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::string error;
    FrameWriter* writer = FrameWriterOpen({kind, dir.File(name), 4, 4, 30}, &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(FrameWriterPush(writer, Frame(4, 4, 0).data()));
    const std::vector<std::string> atOpen = NamesAppeared(watch);
    EXPECT_EQ(std::count(atOpen.begin(), atOpen.end(), name), 0);
    ASSERT_TRUE(FrameWriterFinish(writer, kNoMusic, &error)) << error;
    const std::vector<std::string> atEnd = NamesAppeared(watch);
    EXPECT_EQ(std::count(atEnd.begin(), atEnd.end(), name), 1);
    close(watch);
  }
}

// Once the capture is asked to stop, an ffmpeg that neither reads nor ends holds the writer up for
// the grace only: then it is ended, the video is abandoned and the earlier one stays. It is met
// where the frames wait for the full pipe, or where the finish waits for ffmpeg's end.
TEST(FrameWriterTest, AStopEndsTheWaitForAStuckFfmpeg) {
  ASSERT_TRUE(kSigpipeIgnored);
  ScratchDir scripts;
  const std::string stuck = scripts.File("ffmpeg-stuck");
  ASSERT_TRUE(WriteFileBytes(stuck, "#!/bin/sh\nsleep 95\n"));
  chmod(stuck.c_str(), 0755);
  FfmpegProgramOverride program(stuck);
  struct Case {
    const char* name;
    uint32_t frames;  // pushed before the stop: a few fit in the pipe, many fill it
    bool stopFirst;
  };
  const Case cases[] = {{"waiting for its end", 2, false}, {"waiting for the pipe", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("demo.mp4"), "an earlier video"));
    volatile sig_atomic_t stop = c.stopFirst ? SIGTERM : 0;
    std::string error;
    FrameWriter* writer =
        FrameWriterOpen({kOutputMp4, dir.File("demo.mp4"), 64, 64, 30, &stop}, &error);
    ASSERT_NE(writer, nullptr) << error;
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < c.frames; ++i) {
      if (!FrameWriterPush(writer, Frame(64, 64, i).data())) break;
    }
    stop = SIGTERM;
    uint64_t nextSample = 0;
    EXPECT_FALSE(FrameWriterFinish(writer, {1000, CountingMusicRead, &nextSample}, &error));
    // A guard far below the stand-in's 95 s, not a measure.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_NE(error.find("did not finish within"), std::string::npos) << error;
    EXPECT_EQ(DirNames(dir.path), std::vector<std::string>{"demo.mp4"});
    EXPECT_EQ(ReadFileBytes(dir.File("demo.mp4")), "an earlier video");
  }
}

}  // namespace
