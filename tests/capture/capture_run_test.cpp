// qvcapture as a user runs it, in a directory holding a package: which frames it draws and when,
// that each equals the frame the player draws at that time, the music span it writes, the videos
// ffmpeg makes of them, where a capture ends, every way it fails, a stop by a signal, and that
// nothing outside its output is touched through the names it uses beside it. Each run starts its
// own X server; the player's frames it is compared with are drawn in a child process of this
// program, on the display the tests run under.
#include <GL/glew.h>
#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "player/frame_loop.h"
#include "player/image_decoder.h"
#include "player/launcher.h"
#include "player/run.h"
#include "support/capture_demo.h"
#include "support/decoded_music.h"
#include "support/document_xml.h"
#include "support/file_tree.h"
#include "support/run_program.h"

namespace {

const std::string kDemoDir = std::string(QV_BINARY_DIR) + "/demo";
const std::string kMusicDir = QV_SOURCE_DIR "/tests/data/music/";
const std::string kFfprobe = "/usr/bin/ffprobe";
const std::string kFfmpeg = "/usr/bin/ffmpeg";

// A guard against a hung program, not a measure: a capture here takes seconds.
constexpr int kRunTimeoutSeconds = 300;

// A scratch directory holding demo.dpk and, when given, files copied beside it.
struct CaptureDir {
  ScratchDir dir;
  explicit CaptureDir(const std::string& package,
                      const std::vector<std::pair<std::string, std::string>>& files = {}) {
    EXPECT_TRUE(WriteFileBytes(dir.File("demo.dpk"), package));
    for (const auto& [name, source] : files) {
      if (name.find('/') != std::string::npos) mkdir(dir.File("music").c_str(), 0755);
      EXPECT_TRUE(WriteFileBytes(dir.File(name), ReadFileBytes(source)));
    }
  }
  std::string File(const std::string& name) const { return dir.File(name); }
};

ProgramResult RunCapture(const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
  ProgramResult result = RunProgram(QV_CAPTURE_EXE, args, dir, env, kRunTimeoutSeconds);
  EXPECT_FALSE(result.timedOut);
  return result;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Waits until `ready` holds or the child has ended; a guard against a hung program, not a measure.
// An ended child is seen without being reaped, so it stays this program's own to signal and to
// wait for (WaitForStatus).
bool WaitFor(pid_t pid, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (ChildHasEnded(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The child's exit status; -1 when it ended by a signal, or when it had not ended after `seconds`
// and was killed.
int WaitForStatus(pid_t pid, int seconds = kRunTimeoutSeconds) { return ChildWait(pid, seconds); }

// In a child about to run a capture that a test may stop by a signal: the stop signals at their
// defaults, as a capture started at a terminal finds them, whatever this test program was started
// with (a script's background job ignores SIGINT, nohup SIGHUP). The capture keeps ignored what it
// finds ignored, so the stop would otherwise never come.
void StopSignalsDefault() {
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
}

// A picture as RGB bytes, rows from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;
  int Red(int x, int y) const { return uint8_t(rgb[(size_t(y) * width + x) * 3]); }
};

Picture DecodePng(const std::string& bytes) {
  Picture picture;
  int channels = 0;
  uint8_t* pixels = ImageDecode(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
                                &picture.width, &picture.height, &channels);
  if (!pixels) return Picture();
  const size_t count = size_t(picture.width) * picture.height;
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) picture.rgb += char(pixels[i * channels + (channels >= 3 ? c : 0)]);
  }
  ImageFree(pixels);
  return picture;
}

Picture ReadPng(const std::string& path) { return DecodePng(ReadFileBytes(path)); }

std::string LittleEndian16(uint16_t value) { return {char(value & 0xff), char(value >> 8)}; }

// A canonical 44-byte WAV header for 44,100 Hz 16-bit stereo of `sampleFrames` frames.
std::string WavHeader(uint64_t sampleFrames) {
  const uint32_t data = uint32_t(sampleFrames * 4);
  return "RIFF" + LittleEndian32(36 + data) + "WAVE" + "fmt " + LittleEndian32(16) +
         LittleEndian16(1) + LittleEndian16(2) + LittleEndian32(44100) + LittleEndian32(176400) +
         LittleEndian16(4) + LittleEndian16(16) + "data" + LittleEndian32(data);
}

uint64_t SpanSampleFrames(uint32_t frames, uint32_t fps) {
  return uint64_t(std::llround(double(frames) * 44100.0 / fps));
}

// The index of the first differing byte, or -1 when the two are equal.
long FirstDifference(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return long(i);
  }
  return a.size() == b.size() ? -1 : long(common);
}

// ffprobe's "key=value" lines about one stream ("v:0", "a:0"), frames counted.
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& stream) {
  ProgramResult probe =
      RunProgram(kFfprobe,
                 {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                  "stream=codec_name,pix_fmt,r_frame_rate,nb_read_frames,width,height,"
                  "sample_rate,channels,duration:stream_tags=DURATION",
                  "-of", "default=noprint_wrappers=1", path},
                 "/", {}, kRunTimeoutSeconds);
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < probe.out.size()) {
    size_t end = probe.out.find('\n', at);
    if (end == std::string::npos) end = probe.out.size();
    const std::string line = probe.out.substr(at, end - at);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    at = end + 1;
  }
  return fields;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A stream's length in seconds as ffprobe gives it: the stream's duration, or in Matroska, which
// has none per stream, its DURATION tag ("HH:MM:SS.fraction"). -1 when neither is there.
double StreamSeconds(std::map<std::string, std::string> fields) {
  const std::string duration = fields["duration"];
  if (!duration.empty() && duration != "N/A") return atof(duration.c_str());
  int hours = 0, minutes = 0;
  double seconds = 0;
  if (sscanf(fields["TAG:DURATION"].c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3) {
    return hours * 3600.0 + minutes * 60.0 + seconds;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Frame times

TEST(CaptureFrames, EachFrameIsDrawnAtFromPlusItsIndexTimesTheStep) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<uint32_t> timesMs;
  };
  std::vector<uint32_t> fractionalStep;  // 1000 / 21 ms: rounded down, never accumulated
  for (uint32_t i = 0; i < 21; ++i) fractionalStep.push_back(1500 + i * 1000 / 21);
  const Case cases[] = {
      {"TenFramesPerSecond",
       {"--from", "2.0", "--to", "3.0", "--fps", "10"},
       {2000, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800, 2900}},
      {"FractionalStep", {"--from", "1.5", "--to", "2.5", "--fps", "21"}, fractionalStep},
      {"FromWithThreeDecimals",
       {"--from", "2.234", "--to", "2.5", "--fps", "30"},
       {2234, 2267, 2300, 2334, 2367, 2400, 2434, 2467}},
      // The item's last hundredth is 400: 4.009 s still draws it, 4.010 s draws no scene.
      {"UpToTheNaturalEnd",
       {"--from", "3.95", "--fps", "100"},
       {3950, 3960, 3970, 3980, 3990, 4000}},
      {"ToPastTheNaturalEnd",
       {"--from", "3.5", "--to", "60", "--fps", "10"},
       {3500, 3600, 3700, 3800, 3900, 4000}},
  };
  CaptureDir demo(RampDemoPackage(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--size", "64x48", "--no-antialiasing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(demo.File(c.name));
    ProgramResult run = RunCapture(demo.dir.path, args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const uint32_t frames = uint32_t(c.timesMs.size());
    ASSERT_EQ(Entries(demo.File(c.name)), DirectoryOutput(frames, false));
    for (uint32_t i = 0; i < frames; ++i) {
      const Picture picture = ReadPng(demo.File(c.name) + "/" + FrameName(i));
      ASSERT_EQ(picture.width, 64);
      ASSERT_EQ(picture.height, 48);
      EXPECT_EQ(picture.Red(32, 24), RampRed(c.timesMs[i])) << "frame " << i;
    }
  }
}

TEST(CaptureFrames, PngOutputHoldsTheOneFrameAtFrom) {
  CaptureDir demo(RampDemoPackage("tone.ogg"), {{"tone.ogg", kMusicDir + "tone.ogg"}});
  ProgramResult run = RunCapture(demo.dir.path, {"--size", "64x48", "--no-antialiasing", "--from",
                                                 "2.5", "--to", "3.5", "--fps", "10", "one.png"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Entries(demo.dir.path), Sorted({"demo.dpk", "one.png", "tone.ogg"}));
  const Picture picture = ReadPng(demo.File("one.png"));
  ASSERT_EQ(picture.width, 64);
  EXPECT_EQ(picture.Red(32, 24), RampRed(2500));
  EXPECT_NE(run.err.find("qvcapture: 1 frame from 2.500 s to 2.500 s written to one.png\n"),
            std::string::npos)
      << run.err;
}

TEST(CaptureFrames, PlayerLinesGoToStandardOutput) {
  CaptureDir demo(RampDemoPackage(""));
  ProgramResult run = RunCapture(demo.dir.path, {"--size", "64x48", "--from", "3.9", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Quorvel Engine v0.", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\nFound demo.dpk.\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n====="), std::string::npos) << "the capability report: " << run.out;
  EXPECT_TRUE(run.out.size() >= 5 && run.out.substr(run.out.size() - 5) == "Bye!\n") << run.out;
  // The progress and the summary: lines of stderr, none on stdout.
  EXPECT_EQ(run.out.find("qvcapture"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("qvcapture: "), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The player's own frames

// The frames the player's loop draws at `timesMs`, one after the other from its start-up, each
// as RGB rows from the bottom, read from the back buffer before it is shown (and then shown, as
// the player shows it): the player's phases with the launcher's choices given (windowed, no
// sound), in a child process in `dir`, on the display the tests run under. Empty when the child
// failed.
std::vector<std::string> PlayerFrames(const std::string& dir, uint32_t width, uint32_t height,
                                      uint32_t aspectRow, int32_t useVbo,
                                      const std::vector<uint32_t>& timesMs) {
  ScratchDir out;
  const std::string framesPath = out.File("frames.raw");
  const std::string logPath = out.File("log.txt");
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen(logPath.c_str(), "w", stdout)) _exit(90);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    PlayerRun run = {};
    RunEnding ending = RunStartUp(&run);
    if (ending == kRunGoesOn) ending = FindPackage(&run);
    if (ending == kRunGoesOn) ending = RunEngineStartUp(&run);
    run.options = {0, aspectRow, -1, -1, -1, useVbo};
    run.width = width;
    run.height = height;
    run.aspect = AspectRatios[aspectRow].value;
    char program[] = "qvplayer";
    char* argv[] = {program, nullptr};
    if (ending == kRunGoesOn) ending = RunGlStartUp(&run, 1, argv);
    if (ending == kRunGoesOn) ending = RunDocuments(&run);
    if (ending != kRunGoesOn) _exit(91);
    ReleaseLoadingDocument(&run);
    const DemoLoopTarget target = {run.demoBlock, &run.demoPools, run.width,
                                   run.height,    run.aspect,     &run.glCaps};
    struct Reader {
      uint32_t width, height;
      std::string frames;
    } reader = {width, height, ""};
    const DemoLoopClock clock = {[](void* user, uint32_t) {
                                   Reader* r = static_cast<Reader*>(user);
                                   std::string pixels(size_t(r->width) * r->height * 3, '\0');
                                   glPixelStorei(GL_PACK_ALIGNMENT, 1);
                                   glReadBuffer(GL_BACK);
                                   glReadPixels(0, 0, r->width, r->height, GL_RGB, GL_UNSIGNED_BYTE,
                                                pixels.data());
                                   r->frames += pixels;
                                   return true;
                                 },
                                 nullptr, &reader, true};
    for (uint32_t timeMs : timesMs) {
      if (DemoLoopFrame(&target, timeMs, &run.frameCount, &clock) != kDemoFrameShown) _exit(92);
    }
    fflush(stdout);
    _exit(WriteFileBytes(framesPath, reader.frames) ? 0 : 93);
  }
  int status = 0;
  std::vector<std::string> frames;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the player's frames could not be drawn (status " << status
                  << "); its lines:\n"
                  << ReadFileBytes(logPath);
    return frames;
  }
  const std::string bytes = ReadFileBytes(framesPath);
  const size_t frameBytes = size_t(width) * height * 3;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    frames.push_back(bytes.substr(at, frameBytes));
  }
  return frames;
}

// Rows from the bottom into rows from the top.
std::string FlipRows(const std::string& rgb, uint32_t width, uint32_t height) {
  std::string flipped;
  const size_t row = size_t(width) * 3;
  for (uint32_t y = height; y-- > 0;) flipped += rgb.substr(y * row, row);
  return flipped;
}

// Without multisampling the same drawing gives the same pixels, so a captured frame must equal
// the player's frame at its time after the same frames before it. The bundled demo's parts use
// every kind of material, render targets and animated textures (drawn through pixel-pack buffers
// when the driver has them, as the capture's read-back does).
TEST(CaptureFrames, EqualThePlayersFramesAtTheirTimes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t aspectRow;
    int32_t useVbo;
    std::vector<uint32_t> timesMs;
  };
  const Case cases[] = {
      {"BumpMappedTorus",
       {"--from", "4.0", "--to", "4.25", "--fps", "10"},
       0,
       1,
       {4000, 4100, 4200}},
      {"AnimatedTexturesWithoutVboInWideAspect",
       {"--from", "33.5", "--to", "33.6", "--fps", "20", "--no-vbo", "--aspect", "16:9"},
       1,
       -1,
       {33500, 33550}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir out;
    std::vector<std::string> args = {"--size", "320x240", "--no-antialiasing"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(out.File("frames"));
    ProgramResult run = RunCapture(kDemoDir, args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const uint32_t frames = uint32_t(c.timesMs.size());
    ASSERT_EQ(Entries(out.File("frames")), DirectoryOutput(frames, true));
    const std::vector<std::string> expected =
        PlayerFrames(kDemoDir, 320, 240, c.aspectRow, c.useVbo, c.timesMs);
    ASSERT_EQ(expected.size(), frames);
    for (uint32_t i = 0; i < frames; ++i) {
      const Picture picture = ReadPng(out.File("frames/" + FrameName(i)));
      ASSERT_EQ(picture.width, 320);
      ASSERT_EQ(picture.height, 240);
      const std::string want = FlipRows(expected[i], 320, 240);
      const long differs = FirstDifference(picture.rgb, want);
      EXPECT_EQ(differs, -1) << "frame " << i << " differs first at pixel (" << differs / 3 % 320
                             << ", " << differs / 3 / 320 << ")";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Music

// music.wav is the decoders' own samples from floor(from x 44.1) on, as long as the frames last.
TEST(CaptureMusic, WavHoldsTheDecodersSamplesOfTheSpan) {
  struct Case {
    const char* name;
    const char* musicFile;  // as the demo names it
    const char* placedAs;   // where it lies beside the package
    std::vector<std::string> args;
    uint32_t fromMs;
    uint32_t frames;
    uint32_t fps;
  };
  const Case cases[] = {
      // Sample 13,230 lies inside the second device buffer; 33,923.08 sample frames.
      {"Ogg", "tone.ogg", "tone.ogg", {"--from", "0.3", "--to", "1.0", "--fps", "13"}, 300, 10, 13},
      // 54,463.5: the start is rounded down. The module lies under music/.
      {"Module",
       "tune.xm",
       "music/tune.xm",
       {"--from", "1.235", "--to", "2.0", "--fps", "7"},
       1235,
       6,
       7},
      {"SixChannelOgg",
       "surround.ogg",
       "surround.ogg",
       {"--from", "0.05", "--to", "0.4", "--fps", "10"},
       50,
       4,
       10},
      // The Ogg ends before 2 s: the rest of the span is silence.
      {"PastTheMusicsEnd",
       "tone.ogg",
       "tone.ogg",
       {"--from", "1.5", "--to", "2.5", "--fps", "10"},
       1500,
       10,
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = kMusicDir + c.musicFile;
    CaptureDir demo(RampDemoPackage(c.musicFile), {{c.placedAs, source}});
    std::vector<std::string> args = {"--size", "32x24"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("out");
    ProgramResult run = RunCapture(demo.dir.path, args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(Entries(demo.File("out")), DirectoryOutput(c.frames, true));

    const std::string music = DecodedMusicBytes(source);
    ASSERT_FALSE(music.empty());
    const uint64_t sampleFrames = SpanSampleFrames(c.frames, c.fps);
    const std::string span = MusicSpanBytes(music, uint64_t(c.fromMs) * 441 / 10, sampleFrames);
    const std::string wav = ReadFileBytes(demo.File("out/music.wav"));
    ASSERT_EQ(wav.size(), 44 + sampleFrames * 4);
    EXPECT_EQ(wav.substr(0, 44), WavHeader(sampleFrames));
    EXPECT_EQ(FirstDifference(wav.substr(44), span), -1);
    if (std::string(c.name) != "PastTheMusicsEnd") {
      EXPECT_NE(span.find_first_not_of('\0'), std::string::npos) << "the span should hold sound";
    }
  }
}

TEST(CaptureMusic, WithoutUsableMusicTheFramesAreWrittenAlone) {
  struct Case {
    const char* name;
    const char* musicFile;  // as the demo names it; "" for no file attribute
    std::string bytes;      // what lies under that name; "" for nothing
  };
  const Case cases[] = {
      {"NoFileNamed", "", ""},
      {"FileMissing", "gone.ogg", ""},
      {"FileNotMusic", "noise.xm", "this is not a module"},
      {"DamagedOgg", "cut.ogg", ReadFileBytes(kMusicDir + "tone.ogg").substr(0, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo(RampDemoPackage(c.musicFile));
    if (!c.bytes.empty()) {
      ASSERT_TRUE(WriteFileBytes(demo.File(c.musicFile), c.bytes));
    }
    ProgramResult run =
        RunCapture(demo.dir.path, {"--size", "32x24", "--from", "3.8", "--fps", "10", "out"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Entries(demo.File("out")), DirectoryOutput(3, false));
    // One line says why; with a file named, it names the file.
    size_t lines = 0;
    for (size_t at = run.err.find("qvcapture: "); at != std::string::npos;
         at = run.err.find("qvcapture: ", at + 1)) {
      const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
      if (line.find("music") != std::string::npos || line.find("sound") != std::string::npos) {
        ++lines;
        if (*c.musicFile) {
          EXPECT_NE(line.find(c.musicFile), std::string::npos) << line;
        }
      }
    }
    EXPECT_EQ(lines, 1u) << run.err;
  }
}

// ---------------------------------------------------------------------------------------------
// Videos

TEST(CaptureVideo, FfmpegMakesAVideoOfTheFramesAndTheSpan) {
  struct Case {
    const char* name;
    const char* output;
    bool withMusic;
    const char* videoCodec;
    const char* audioCodec;
  };
  const Case cases[] = {
      {"Mp4", "clip.mp4", true, "h264", "aac"},
      {"Mkv", "clip.mkv", true, "ffv1", "flac"},
      {"Mp4WithoutMusic", "quiet.mp4", false, "h264", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo(RampDemoPackage(c.withMusic ? "tone.ogg" : ""),
                    {{"tone.ogg", kMusicDir + "tone.ogg"}});
    ProgramResult run = RunCapture(demo.dir.path, {"--size", "64x48", "--no-antialiasing", "--from",
                                                   "2.0", "--to", "3.0", "--fps", "10", c.output});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Entries(demo.dir.path), Sorted({c.output, "demo.dpk", "tone.ogg"}));
    const std::string path = demo.File(c.output);
    std::map<std::string, std::string> video = ProbeStream(path, "v:0");
    EXPECT_EQ(video["codec_name"], c.videoCodec);
    EXPECT_EQ(video["nb_read_frames"], "10");
    EXPECT_EQ(video["r_frame_rate"], "10/1");
    EXPECT_EQ(video["width"], "64");
    EXPECT_EQ(video["height"], "48");
    if (std::string(c.videoCodec) == "h264") {
      EXPECT_EQ(video["pix_fmt"], "yuv420p");
    }
    std::map<std::string, std::string> audio = ProbeStream(path, "a:0");
    if (!c.withMusic) {
      EXPECT_TRUE(audio.empty()) << "no sound track expected";
      continue;
    }
    EXPECT_EQ(audio["codec_name"], c.audioCodec);
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "2");
    // Within one frame of the video's 1.0 s.
    EXPECT_NEAR(StreamSeconds(audio), 1.0, 0.1);
  }
}

// The lossless video holds exactly the frames and the span that a directory capture writes: the
// bundled demo's pictures, upright, and its module's samples.
TEST(CaptureVideo, LosslessVideoHoldsTheFramesAndTheSamples) {
  ScratchDir out;
  const std::vector<std::string> args = {"--size", "160x120", "--from", "8.3",
                                         "--to",   "8.55",    "--fps",  "20"};
  for (const char* output : {"frames", "clip.mkv"}) {
    std::vector<std::string> run = args;
    run.push_back(out.File(output));
    ProgramResult result = RunCapture(kDemoDir, run);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
  }
  ASSERT_EQ(Entries(out.File("frames")), DirectoryOutput(5, true));

  // Decoded with an alpha channel, the picture is opaque: laid over any background it shows the
  // PNG frames' colours.
  EXPECT_EQ(ProbeStream(out.File("clip.mkv"), "v:0")["pix_fmt"], "bgr0");
  ProgramResult pictures = RunProgram(
      kFfmpeg, {"-v", "error", "-i", "clip.mkv", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
      out.path, {}, kRunTimeoutSeconds);
  ASSERT_EQ(pictures.status, 0) << pictures.err;
  std::string frames;
  for (uint32_t i = 0; i < 5; ++i) {
    const std::string rgb = ReadPng(out.File("frames/" + FrameName(i))).rgb;
    for (size_t at = 0; at + 3 <= rgb.size(); at += 3) frames += rgb.substr(at, 3) + '\xff';
  }
  EXPECT_EQ(FirstDifference(pictures.out, frames), -1);

  ProgramResult sound = RunProgram(
      kFfmpeg, {"-v", "error", "-i", "clip.mkv", "-f", "s16le", "-acodec", "pcm_s16le", "-"},
      out.path, {}, kRunTimeoutSeconds);
  ASSERT_EQ(sound.status, 0) << sound.err;
  const std::string wav = ReadFileBytes(out.File("frames/music.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(FirstDifference(sound.out, wav.substr(44)), -1);
}

// ---------------------------------------------------------------------------------------------
// Determinism, endings and failures

TEST(CaptureRun, SameCaptureTwiceGivesTheSameBytes) {
  ScratchDir out;
  const std::vector<std::string> args = {"--size", "160x120", "--from", "16.5",
                                         "--to",   "16.65",   "--fps",  "20"};
  for (const char* name : {"first", "second"}) {
    std::vector<std::string> run = args;
    run.push_back(out.File(name));
    ProgramResult result = RunCapture(kDemoDir, run);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
  }
  const std::vector<std::string> names = DirectoryOutput(3, true);
  ASSERT_EQ(Entries(out.File("first")), names);
  ASSERT_EQ(Entries(out.File("second")), names);
  for (const std::string& name : names) {
    const std::string first = ReadFileBytes(out.File("first/" + name));
    EXPECT_GT(first.size(), 44u);
    EXPECT_TRUE(first == ReadFileBytes(out.File("second/" + name))) << name;
  }
}

// A start at or after the natural end, for every kind of output: nothing is written.
TEST(CaptureRun, NothingToCaptureWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"DirectoryFromTheFirstTimeWithoutAScene", {"--from", "4.01", "out"}},
      {"DirectoryFromFarPastTheEnd", {"--from", "100", "--to", "200", "out"}},
      {"Png", {"--from", "4.01", "one.png"}},
      {"Mp4", {"--from", "4.01", "clip.mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo(RampDemoPackage("tone.ogg"), {{"tone.ogg", kMusicDir + "tone.ogg"}});
    std::vector<std::string> args = {"--size", "32x24"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult run = RunCapture(demo.dir.path, args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("qvcapture: nothing to capture: "), std::string::npos) << run.err;
    EXPECT_EQ(Entries(demo.dir.path), (std::vector<std::string>{"demo.dpk", "tone.ogg"}));
  }
}

TEST(CaptureRun, BadCommandLinesEndWithStatusTwo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"NoOutput", {"--fps", "10"}},
      {"ToAtFrom", {"--from", "2", "--to", "2", "out"}},
      {"ToBeforeFrom", {"--from", "2", "--to", "1.5", "out"}},
      {"UnknownOption", {"--speed", "2", "out"}},
      {"FpsZero", {"--fps", "0", "out"}},
      {"FpsAboveHundred", {"--fps", "101", "out"}},
      {"FpsNotANumber", {"--fps", "ten", "out"}},
      {"FpsWithoutValue", {"out", "--fps"}},
      {"SizeWithoutHeight", {"--size", "640", "out"}},
      {"SizeZeroWide", {"--size", "0x480", "out"}},
      {"SizeNegative", {"--size", "-640x480", "out"}},
      {"AspectUnknown", {"--aspect", "5:4", "out"}},
      {"FromNegative", {"--from", "-1", "out"}},
      {"FromFourDecimals", {"--from", "1.2345", "out"}},
      {"FromNotANumber", {"--from", "1s", "out"}},
      {"ToEmpty", {"--to", "", "out"}},
      {"OutputVideoKindNotWritten", {"clip.webm"}},
      {"OutputSoundKindUpperCase", {"--fps", "10", "MUSIC.WAV"}},
      {"OutputStandardOutput", {"-"}},
      {"OutputAtAStagingDirectorysName", {"out/.qvcapture.partial-abc123"}},
      {"OutputAtALocksName", {".r.mp4.lock"}},
  };
  CaptureDir demo(RampDemoPackage(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult run = RunCapture(demo.dir.path, c.args);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    // One line saying what is wrong, then the usage line.
    const size_t firstEnd = run.err.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("qvcapture: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n', firstEnd + 1), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find("usage", firstEnd), std::string::npos) << run.err;
    EXPECT_EQ(Entries(demo.dir.path), std::vector<std::string>{"demo.dpk"});
  }
}

TEST(CaptureRun, HelpGoesToStandardOutput) {
  ScratchDir empty;
  ProgramResult run = RunCapture(empty.path, {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("usage"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--no-antialiasing"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(Entries(empty.path).empty());
}

// Help whose text cannot be written (standard output on a full device) fails as any write does.
TEST(CaptureRun, HelpThatCannotBeWrittenEndsWithStatusOne) {
  ScratchDir empty;
  ScratchDir logs;
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  FILE* err = fopen(logs.File("err").c_str(), "w");
  ASSERT_TRUE(err);
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) ExecProgramInChild(QV_CAPTURE_EXE, {"--help"}, empty.path, {}, full, fileno(err));
  close(full);
  fclose(err);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForStatus(pid), 1);
  const std::string text = ReadFileBytes(logs.File("err"));
  EXPECT_EQ(text.rfind("qvcapture: ", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  EXPECT_TRUE(Entries(empty.path).empty());
}

// After "--" every argument is the output, even one that starts with a dash.
TEST(CaptureRun, EveryArgumentAfterTwoDashesIsTheOutput) {
  struct Case {
    const char* name;
    const char* output;
    bool isVideo;
  };
  const Case cases[] = {
      {"VideoNameStartingWithADash", "-x.mkv", true},
      {"DirectoryNamedAsAnOption", "--help", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo(RampDemoPackage(""));
    ProgramResult run = RunCapture(
        demo.dir.path, {"--size", "32x24", "--from", "3.8", "--fps", "10", "--", c.output});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Entries(demo.dir.path), Sorted({c.output, "demo.dpk"}));
    if (c.isVideo) {
      EXPECT_EQ(ProbeStream(demo.File(c.output), "v:0")["nb_read_frames"], "3");
    } else {
      EXPECT_EQ(Entries(demo.File(c.output)), DirectoryOutput(3, false));
    }
  }
}

TEST(CaptureRun, FailuresEndWithStatusOneAndLeaveNothing) {
  struct Case {
    const char* name;
    bool withPackage;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* errHolds;  // a part of the "qvcapture: " line on stderr; null: no line asked for
    const char* outHolds;  // a part of stdout; "" for none
  };
  const Case cases[] = {
      {"NoPackage", false, {"out"}, {}, nullptr, "Sux... no dpk file.\n"},
      // Wider than the driver's 16,384-pixel viewport.
      {"WindowTooWide", true, {"--size", "17000x100", "out"}, {}, "17000x100", ""},
      {"OutputUnderARegularFile", true, {"demo.dpk/out"}, {}, "", ""},
      {"PngUnderARegularFile", true, {"demo.dpk/one.png"}, {}, "", ""},
      {"FfmpegNotOnThePath",
       true,
       {"clip.mp4"},
       {"PATH=/nonexistent"},
       "Debian's ffmpeg package",
       ""},
      // The program named is the one missing: Debian's package would not help.
      {"NamedFfmpegMissing",
       true,
       {"clip.mp4"},
       {"QV_FFMPEG=/nonexistent"},
       "cannot start /nonexistent (named by QV_FFMPEG)",
       ""},
      // The hidden names beside the output are longer still, yet the name alone decides.
      {"VideoNameTooLong", true, {std::string(252, 'n') + ".mp4"}, {}, "File name too long", ""},
      {"DirectoryNameTooLong", true, {std::string(256, 'n')}, {}, "File name too long", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<std::string> before;
    if (c.withPackage) {
      ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), RampDemoPackage("")));
      before = {"demo.dpk"};
    }
    std::vector<std::string> args = {"--from", "3.9"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult run = RunCapture(dir.path, args, c.env);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    if (c.errHolds) {
      const size_t line = run.err.find("qvcapture: ");
      ASSERT_NE(line, std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.errHolds, line), std::string::npos) << run.err;
    }
    EXPECT_NE(run.out.find(c.outHolds), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("qvcapture: frame "), std::string::npos) << "fails before any frame";
    EXPECT_EQ(Entries(dir.path), before);
  }
}

// ---------------------------------------------------------------------------------------------
// A stop by a signal

// Whether the hidden directory that a capture into `dir` stages its files in (".qvcapture.partial"
// and whatever follows that in its name) holds `name` yet.
bool StagedFileExists(const std::string& dir, const std::string& name) {
  const std::string staging = ".qvcapture.partial";
  for (const std::string& entry : Entries(dir)) {
    if (entry.compare(0, staging.size(), staging) == 0 && Exists(dir + "/" + entry + "/" + name)) {
      return true;
    }
  }
  return false;
}

// A capture of 6,000 frames stopped once it has written some: it ends after the current frame
// with the output finished for the frames done, and its music as long as they last.
TEST(CaptureRun, StopBySignalFinishesTheOutputWithTheFramesDone) {
  struct Case {
    const char* name;
    const char* output;
    int signal;
    int status;
  };
  const Case cases[] = {
      {"DirectoryBySigint", "out", SIGINT, 130},
      {"DirectoryBySigterm", "out", SIGTERM, 143},
      {"Mp4BySigint", "clip.mp4", SIGINT, 130},
      // A closed terminal: the capture ends as it does for SIGTERM, nothing hidden left behind.
      {"DirectoryBySighup", "out", SIGHUP, 129},
      {"Mp4BySighup", "clip.mp4", SIGHUP, 129},
  };
  constexpr uint32_t kFps = 100;
  constexpr uint32_t kTotal = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo(RampDemoPackage("tone.ogg", 100000), {{"tone.ogg", kMusicDir + "tone.ogg"}});
    ScratchDir logs;
    const std::string errPath = logs.File("err");
    FILE* out = fopen(logs.File("out").c_str(), "w");
    FILE* err = fopen(errPath.c_str(), "w");
    ASSERT_TRUE(out && err);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
      StopSignalsDefault();
      ExecProgramInChild(QV_CAPTURE_EXE,
                         {"--size", "32x24", "--fps", std::to_string(kFps), "--to",
                          std::to_string(kTotal / kFps), c.output},
                         demo.dir.path, {}, fileno(out), fileno(err));
    }
    fclose(out);
    fclose(err);
    ASSERT_GT(pid, 0);
    // A directory's frames are staged in a hidden directory inside it as they are written; a
    // video shows the first progress line.
    const bool isDirectory = std::string(c.output) == "out";
    const bool started = WaitFor(pid, [&] {
      if (isDirectory) return StagedFileExists(demo.File("out"), FrameName(3));
      return ReadFileBytes(errPath).find('\n') != std::string::npos;
    });
    if (!started) WaitForStatus(pid, 0);
    ASSERT_TRUE(started) << ReadFileBytes(errPath);
    kill(pid, c.signal);
    EXPECT_EQ(WaitForStatus(pid), c.status) << ReadFileBytes(errPath);
    const std::string errText = ReadFileBytes(errPath);
    EXPECT_NE(errText.find("qvcapture: "), std::string::npos);

    uint32_t frames = 0;
    if (isDirectory) {
      const std::vector<std::string> entries = Entries(demo.File("out"));
      frames = uint32_t(entries.size()) - 1;
      ASSERT_EQ(entries, DirectoryOutput(frames, true));
      const uint64_t sampleFrames = SpanSampleFrames(frames, kFps);
      const std::string wav = ReadFileBytes(demo.File("out/music.wav"));
      EXPECT_EQ(wav.size(), 44 + sampleFrames * 4);
      EXPECT_EQ(wav.substr(0, 44), WavHeader(sampleFrames));
      EXPECT_EQ(
          FirstDifference(wav.substr(44), MusicSpanBytes(DecodedMusicBytes(kMusicDir + "tone.ogg"),
                                                         0, sampleFrames)),
          -1);
    } else {
      EXPECT_EQ(Entries(demo.dir.path), Sorted({c.output, "demo.dpk", "tone.ogg"}));
      std::map<std::string, std::string> video = ProbeStream(demo.File(c.output), "v:0");
      frames = uint32_t(atoi(video["nb_read_frames"].c_str()));
      std::map<std::string, std::string> audio = ProbeStream(demo.File(c.output), "a:0");
      EXPECT_NEAR(StreamSeconds(audio), double(frames) / kFps, 1.0 / kFps);
    }
    EXPECT_GE(frames, 4u);
    EXPECT_LT(frames, kTotal) << "the signal came after the capture's end";
  }
}

// ---------------------------------------------------------------------------------------------
// Earlier output: kept whole until a capture is complete, never mixed with another run

// A capture started in the background, its standard output and error in files.
struct BackgroundCapture {
  ScratchDir logs;
  pid_t pid = -1;
  int status = -1;

  // `inChild` runs in the child before the program starts.
  BackgroundCapture(const std::string& dir, const std::vector<std::string>& args,
                    const std::function<void()>& inChild = {}) {
    FILE* out = fopen(logs.File("out").c_str(), "w");
    FILE* err = fopen(logs.File("err").c_str(), "w");
    fflush(stdout);
    fflush(stderr);
    pid = fork();
    if (pid == 0) {
      StopSignalsDefault();
      if (inChild) inChild();
      ExecProgramInChild(QV_CAPTURE_EXE, args, dir, {}, fileno(out), fileno(err));
    }
    fclose(out);
    fclose(err);
  }
  ~BackgroundCapture() {
    if (pid > 0 && status == -1 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Err() const { return ReadFileBytes(logs.File("err")); }
  // Waits for the first progress line: the output is open and frames are being drawn.
  bool Started() {
    return pid > 0 &&
           WaitFor(pid, [&] { return Err().find("qvcapture: frame ") != std::string::npos; });
  }
  int Wait() {
    status = WaitForStatus(pid);
    return status;
  }
};

// Whether a video capture stopped by SIGINT abandoned its video because ffmpeg did not finish it
// within the stop's grace, which a loaded machine can make it miss: `output` is then as it was. A
// test whose subject is not the stop itself takes either ending.
bool VideoAbandonedAtTheStop(const std::string& err, const std::string& output) {
  return err.find("did not finish within 5 s of the stop and was ended") != std::string::npos &&
         err.find("stopped by SIGINT; " + output + " is as it was") != std::string::npos;
}

// Every file of a directory with its bytes, hidden ones included.
std::map<std::string, std::string> Contents(const std::string& path) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : Entries(path)) contents[name] = ReadFileBytes(path + "/" + name);
  return contents;
}

// A long ramp demo (1,000 s) with music, for captures stopped on the way.
CaptureDir LongDemo() {
  return CaptureDir(RampDemoPackage("tone.ogg", 100000), {{"tone.ogg", kMusicDir + "tone.ogg"}});
}

const std::vector<std::string> kLongCapture = {"--size", "32x24", "--fps", "100", "--to", "60"};

std::vector<std::string> With(std::vector<std::string> args, const std::string& output) {
  args.push_back(output);
  return args;
}

// A capture over an earlier one in the same directory that fails half-way (here its music.wav
// passes the largest file the system lets it write, as on a full disk): the earlier capture, its
// frames, its music.wav and the files beside them are exactly as they were, and nothing of the
// capture's is left. The limit's signal, which would kill the capture, is ignored by the capture
// itself whether it comes ignored or not.
TEST(CaptureOutput, FailedCaptureLeavesTheEarlierOneWhole) {
  for (const bool sizeSignalIgnored : {true, false}) {
    SCOPED_TRACE(sizeSignalIgnored ? "SigxfszIgnored" : "SigxfszDefault");
    CaptureDir demo(RampDemoPackage("tone.ogg"), {{"tone.ogg", kMusicDir + "tone.ogg"}});
    ProgramResult first =
        RunCapture(demo.dir.path, {"--size", "32x24", "--from", "3.5", "--fps", "10", "out"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(Entries(demo.File("out")), DirectoryOutput(6, true));
    ASSERT_TRUE(WriteFileBytes(demo.File("out/notes.txt"), "the user's own"));
    const std::map<std::string, std::string> before = Contents(demo.File("out"));

    // One second of music is 176,444 bytes; the frames and everything else stay under 64 KiB.
    BackgroundCapture second(
        demo.dir.path, {"--size", "32x24", "--from", "2.0", "--to", "3.0", "--fps", "10", "out"},
        [sizeSignalIgnored] {
          signal(SIGXFSZ, sizeSignalIgnored ? SIG_IGN : SIG_DFL);
          rlimit limit = {65536, 65536};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
    EXPECT_EQ(second.Wait(), 1) << second.Err();
    EXPECT_NE(second.Err().find("qvcapture: cannot write out/music.wav: File too large\n"),
              std::string::npos)
        << second.Err();
    EXPECT_TRUE(Contents(demo.File("out")) == before);
  }
}

// A shorter capture without music over a longer one with music: the directory ends holding
// exactly the new frames, beside the files that are not a capture's.
TEST(CaptureOutput, ShorterCaptureReplacesALongerOneWhole) {
  CaptureDir withMusic(RampDemoPackage("tone.ogg"), {{"tone.ogg", kMusicDir + "tone.ogg"}});
  CaptureDir withoutMusic(RampDemoPackage(""));
  ScratchDir out;
  const std::string frames = out.File("frames");
  ProgramResult longer =
      RunCapture(withMusic.dir.path, {"--size", "32x24", "--from", "3.4", "--fps", "10", frames});
  ASSERT_EQ(longer.status, 0) << longer.err;
  ASSERT_EQ(Entries(frames), DirectoryOutput(7, true));
  ASSERT_TRUE(WriteFileBytes(frames + "/notes.txt", "the user's own"));

  ProgramResult shorter = RunCapture(withoutMusic.dir.path,
                                     {"--size", "32x24", "--from", "3.8", "--fps", "10", frames});
  ASSERT_EQ(shorter.status, 0) << shorter.err;
  std::vector<std::string> expected = DirectoryOutput(3, false);
  expected.push_back("notes.txt");
  EXPECT_EQ(Entries(frames), expected);
  EXPECT_EQ(ReadPng(frames + "/" + FrameName(2)).Red(16, 12), RampRed(4000));
  EXPECT_EQ(ReadFileBytes(frames + "/notes.txt"), "the user's own");
}

// While a capture runs, a second one to the same output refuses at its start and touches nothing
// of it, and a third to another output in the same directory works beside it; the first then
// finishes as it would have alone.
TEST(CaptureOutput, SecondCaptureToTheSameOutputIsRefused) {
  struct Case {
    const char* name;
    const char* output;
    const char* secondName;  // the same output, named otherwise
    const char* beside;      // another output in the same directory
  };
  const Case cases[] = {
      {"Directory", "out", "./out/", "other"},
      {"Mp4", "clip.mp4", "./clip.mp4", "other.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo = LongDemo();
    BackgroundCapture first(demo.dir.path, With(kLongCapture, c.output));
    ASSERT_TRUE(first.Started()) << first.Err();

    ProgramResult second = RunCapture(demo.dir.path, {"--size", "32x24", c.secondName});
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("qvcapture: cannot write " +
                              std::string(c.secondName).substr(0, strlen(c.output) + 2) +
                              ": another capture is writing it\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("qvcapture: frame "), std::string::npos) << second.err;

    ProgramResult beside =
        RunCapture(demo.dir.path, {"--size", "32x24", "--from", "3.0", "--to", "3.5", c.beside});
    EXPECT_EQ(beside.status, 0) << beside.err;

    kill(first.pid, SIGINT);
    EXPECT_EQ(first.Wait(), 130) << first.Err();
    const bool abandoned = VideoAbandonedAtTheStop(first.Err(), c.output);
    EXPECT_EQ(Entries(demo.dir.path), abandoned
                                          ? Sorted({"demo.dpk", "tone.ogg", c.beside})
                                          : Sorted({"demo.dpk", "tone.ogg", c.output, c.beside}))
        << first.Err();
    if (std::string(c.output) == "out") {
      const std::vector<std::string> entries = Entries(demo.File("out"));
      ASSERT_GE(entries.size(), 2u);
      EXPECT_EQ(entries, DirectoryOutput(uint32_t(entries.size()) - 1, true));
      EXPECT_EQ(Entries(demo.File("other")), DirectoryOutput(30, true));
    } else {
      EXPECT_EQ(ProbeStream(demo.File("other.mp4"), "v:0")["nb_read_frames"], "30");
      if (!abandoned) {
        EXPECT_NE(ProbeStream(demo.File(c.output), "v:0")["nb_read_frames"], "");
      }
    }
  }
}

// A capture killed on the way (SIGKILL, no clean-up) over an earlier one leaves the earlier output
// whole beside hidden files only; the next capture to that name removes them.
TEST(CaptureOutput, KilledCaptureLeavesOnlyHiddenFilesThatTheNextRemoves) {
  struct Case {
    const char* name;
    const char* output;
  };
  const Case cases[] = {{"Directory", "out"}, {"Mp4", "clip.mp4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo = LongDemo();
    const std::vector<std::string> shortCapture = {"--size", "32x24", "--from", "3.0",
                                                   "--to",   "3.3",   "--fps",  "10"};
    ProgramResult earlier = RunCapture(demo.dir.path, With(shortCapture, c.output));
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    const std::map<std::string, std::string> before = Contents(demo.dir.path);
    const bool isDirectory = std::string(c.output) == "out";
    const std::map<std::string, std::string> beforeInside =
        isDirectory ? Contents(demo.File("out")) : std::map<std::string, std::string>{};

    BackgroundCapture killed(demo.dir.path, With(kLongCapture, c.output));
    ASSERT_TRUE(killed.Started()) << killed.Err();
    // Some frames are written: staged in the directory, or through ffmpeg.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(killed.pid, SIGKILL);
    killed.Wait();

    const std::string where = isDirectory ? demo.File("out") : demo.dir.path;
    const std::map<std::string, std::string> was = isDirectory ? beforeInside : before;
    std::vector<std::string> hidden;
    for (const auto& [name, bytes] : Contents(where)) {
      if (name[0] == '.') {
        hidden.push_back(name);
        continue;
      }
      EXPECT_TRUE(was.count(name) && was.at(name) == bytes) << name << " changed";
    }
    for (const auto& [name, bytes] : was) EXPECT_TRUE(Exists(where + "/" + name)) << name;
    EXPECT_FALSE(hidden.empty()) << "the killed capture should have left its hidden files";

    ProgramResult next = RunCapture(demo.dir.path, With(shortCapture, c.output));
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(Entries(demo.dir.path), Sorted({"demo.dpk", "tone.ogg", c.output}));
    if (isDirectory) {
      EXPECT_EQ(Entries(demo.File("out")), DirectoryOutput(3, true));
    }
  }
}

bool LinkOrFileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether `err` has a "qvcapture: " line holding `text`.
bool HasLineWith(const std::string& err, const std::string& text) {
  for (size_t at = err.find("qvcapture: "); at != std::string::npos;
       at = err.find("qvcapture: ", at + 1)) {
    if (err.substr(at, err.find('\n', at) - at).find(text) != std::string::npos) return true;
  }
  return false;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What a capture to `output` in `dir` leaves there when it has written 3 frames (--from 3.8
// --fps 10) of the ramp demo with music: the frames and music.wav in a directory, else a regular
// file that holds them; nothing else of the capture's beside it.
void ExpectThreeFrameOutput(const std::string& dir, const std::string& output) {
  const std::string path = dir + "/" + output;
  const size_t dot = output.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : output.substr(dot + 1);
  if (extension.empty()) {
    EXPECT_EQ(Entries(path), DirectoryOutput(3, true));
    EXPECT_EQ(ReadPng(path + "/" + FrameName(2)).Red(16, 12), RampRed(4000));
    return;
  }
  EXPECT_TRUE(IsRegularFile(path)) << output << " is not a regular file";
  if (extension == "png") {
    EXPECT_EQ(ReadPng(path).Red(16, 12), RampRed(3800));
  } else {
    EXPECT_EQ(ProbeStream(path, "v:0")["nb_read_frames"], "3");
  }
}

// What stands at one of the capture's hidden names before it starts.
enum class Planted {
  kLinkToADirectoryOutside,  // holding precious.txt and sub/deep.txt
  kLinkToTheFolderAbove,     // "..", relative
  kLeftoverFile,
  kLeftoverDirectory,  // with files in it, one a level down
  kDanglingLinkOutside,
};

// Whatever stands at one of `hiddenNames` (from the demo's directory) before a capture to `output`,
// nothing outside the output is written, made or removed through it: neither the directory a link
// leads to, nor the folder above with the package and its music, nor the missing target of a
// dangling link. A leftover at such a name is removed as an entry, and the capture goes on.
void ExpectHiddenNamesLeadNowhere(const std::string& output,
                                  const std::vector<std::string>& hiddenNames) {
  struct Plant {
    const char* name;
    Planted what;
  };
  const Plant plants[] = {
      {"LinkToADirectoryOutside", Planted::kLinkToADirectoryOutside},
      {"LinkToTheFolderAbove", Planted::kLinkToTheFolderAbove},
      {"LeftoverFile", Planted::kLeftoverFile},
      {"LeftoverDirectory", Planted::kLeftoverDirectory},
      {"DanglingLinkOutside", Planted::kDanglingLinkOutside},
  };
  const std::string package = RampDemoPackage("tone.ogg");
  const std::string tone = ReadFileBytes(kMusicDir + "tone.ogg");
  const bool isDirectory = output.find('.') == std::string::npos;
  for (const std::string& hiddenName : hiddenNames) {
    for (const Plant& p : plants) {
      SCOPED_TRACE(hiddenName + ", " + p.name);
      // root/outside: what no capture may touch; root/demo: the package, its music, the output.
      ScratchDir root;
      const std::string outside = root.File("outside");
      const std::string demo = root.File("demo");
      ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((outside + "/sub").c_str(), 0755), 0);
      ASSERT_TRUE(WriteFileBytes(outside + "/precious.txt", "the user's own"));
      ASSERT_TRUE(WriteFileBytes(outside + "/sub/deep.txt", "the user's own, a level down"));
      ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
      ASSERT_TRUE(WriteFileBytes(demo + "/demo.dpk", package));
      ASSERT_TRUE(WriteFileBytes(demo + "/tone.ogg", tone));
      if (isDirectory) {
        ASSERT_EQ(mkdir((demo + "/" + output).c_str(), 0755), 0);
      }

      const std::string hidden = demo + "/" + hiddenName;
      const std::string missing = outside + "/missing.txt";
      switch (p.what) {
        case Planted::kLinkToADirectoryOutside:
          ASSERT_EQ(symlink(outside.c_str(), hidden.c_str()), 0);
          break;
        case Planted::kLinkToTheFolderAbove:
          ASSERT_EQ(symlink("..", hidden.c_str()), 0);
          break;
        case Planted::kLeftoverFile:
          ASSERT_TRUE(WriteFileBytes(hidden, "left by a killed capture"));
          break;
        case Planted::kLeftoverDirectory:
          ASSERT_EQ(mkdir(hidden.c_str(), 0755), 0);
          ASSERT_EQ(mkdir((hidden + "/sub").c_str(), 0755), 0);
          ASSERT_TRUE(WriteFileBytes(hidden + "/" + FrameName(0), "left by a killed capture"));
          ASSERT_TRUE(WriteFileBytes(hidden + "/sub/music.wav", "left by a killed capture"));
          break;
        case Planted::kDanglingLinkOutside:
          ASSERT_EQ(symlink(missing.c_str(), hidden.c_str()), 0);
          break;
      }
      const std::set<std::string> capturesOwn =
          isDirectory ? std::set<std::string>{"demo/" + output}
                      : std::set<std::string>{"demo/" + output, "demo/" + hiddenName};
      const std::map<std::string, std::string> before = FileTree(root.path, capturesOwn);

      ProgramResult run =
          RunCapture(demo, {"--size", "32x24", "--from", "3.8", "--fps", "10", output});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_EQ(FileTreeChanges(before, FileTree(root.path, capturesOwn)),
                std::vector<std::string>{});
      EXPECT_FALSE(LinkOrFileExists(missing));
      EXPECT_EQ(Entries(demo), Sorted({"demo.dpk", "tone.ogg", output}));
      if (run.status == 0) ExpectThreeFrameOutput(demo, output);
    }
  }
}

// The names are the lock's, the staging directory's and those that earlier versions wrote the
// files under on their way.
TEST(CaptureOutput, HiddenNamesOfADirectoryNeverLeadOutside) {
  ExpectHiddenNamesLeadNowhere("out", {"out/.qvcapture.lock", "out/.qvcapture.partial"});
}

TEST(CaptureOutput, HiddenNamesOfAVideoNeverLeadOutside) {
  ExpectHiddenNamesLeadNowhere(
      "r.mp4", {".r.mp4.lock", ".r.mp4.partial", ".r.mp4.video.partial", ".r.mp4.mux.partial",
                ".r.mp4.music.wav", "..r.mp4.music.wav.partial"});
}

TEST(CaptureOutput, HiddenNamesOfAPictureNeverLeadOutside) {
  ExpectHiddenNamesLeadNowhere("one.png", {".one.png.lock", ".one.png.partial"});
}

// Links made at the hidden names beside a video while it is being captured (names this version
// and earlier ones wrote on the way) are never written through: the video is a regular file of
// its own, the file a link leads to keeps its bytes and a missing one stays missing.
TEST(CaptureOutput, LinksMadeDuringAVideoCaptureAreNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool targetExists;
  };
  const Case cases[] = {
      {"LinksToAFileOutside", true},
      {"LinksToAMissingPathOutside", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo = LongDemo();
    ScratchDir outside;
    const std::string target = outside.File(c.targetExists ? "precious.bin" : "missing.bin");
    if (c.targetExists) {
      ASSERT_TRUE(WriteFileBytes(target, "the user's own, not a video"));
    }
    const std::map<std::string, std::string> before = FileTree(outside.path);

    BackgroundCapture capture(demo.dir.path, With(kLongCapture, "r.mp4"));
    ASSERT_TRUE(capture.Started()) << capture.Err();
    // A name the capture holds open already keeps its file; the others get the link.
    for (const char* name :
         {".r.mp4.mux.partial", ".r.mp4.video.partial", ".r.mp4.music.wav", ".r.mp4.partial"}) {
      symlink(target.c_str(), demo.File(name).c_str());
    }
    kill(capture.pid, SIGINT);
    EXPECT_EQ(capture.Wait(), 130) << capture.Err();

    if (VideoAbandonedAtTheStop(capture.Err(), "r.mp4")) {
      EXPECT_FALSE(LinkOrFileExists(demo.File("r.mp4")));
    } else {
      EXPECT_TRUE(IsRegularFile(demo.File("r.mp4"))) << "r.mp4 is not a regular file\n"
                                                     << capture.Err();
      EXPECT_GT(atoi(ProbeStream(demo.File("r.mp4"), "v:0")["nb_read_frames"].c_str()), 0);
    }
    EXPECT_EQ(FileTreeChanges(before, FileTree(outside.path)), std::vector<std::string>{});
    if (!c.targetExists) {
      EXPECT_FALSE(LinkOrFileExists(target));
    }
  }
}

// Sets the immutable flag of a file (as chattr +i does) and clears it when the guard goes, so the
// scratch directory can be removed however the test ends.
struct ImmutableFile {
  std::string path;
  bool set = false;
  explicit ImmutableFile(const std::string& file) : path(file) { set = SetFlag(true); }
  ~ImmutableFile() {
    if (set) SetFlag(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  bool SetFlag(bool immutable) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
  }
};

// A new capture over an earlier one (20 frames with music) that cannot put one of its files in
// place. A directory where a frame or music.wav goes is found before the first frame is drawn; a
// file that can be neither replaced nor removed (immutable) is found only when the files are put
// in place, and the moves done by then are undone. Either way the earlier capture stays whole,
// byte for byte, and one line names the file.
TEST(CaptureOutput, EarlierCaptureStaysWholeWhenTheNewOneCannotBePutInPlace) {
  enum class Block { kDirectory, kDirectoryWithFiles, kImmutable };
  struct Case {
    const char* name;
    const char* blocked;
    Block block;
    const char* says;  // what the line says of an immutable file, before its name
  };
  const Case cases[] = {
      {"FrameNameIsADirectory", "frame-000001.png", Block::kDirectory, ""},
      {"MusicNameIsADirectoryWithFiles", "music.wav", Block::kDirectoryWithFiles, ""},
      // The new capture has 10 frames: frame 5 is one it replaces, frame 15 one it removes.
      {"ImmutableFrameTheNewCaptureReplaces", "frame-000005.png", Block::kImmutable,
       "cannot write "},
      {"ImmutableFrameBeyondTheNewCount", "frame-000015.png", Block::kImmutable,
       "cannot remove the earlier "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo(RampDemoPackage("tone.ogg"), {{"tone.ogg", kMusicDir + "tone.ogg"}});
    ProgramResult earlier = RunCapture(
        demo.dir.path, {"--size", "32x24", "--from", "2.0", "--to", "4.0", "--fps", "10", "out"});
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    ASSERT_EQ(Entries(demo.File("out")), DirectoryOutput(20, true));
    const std::string shown = "out/" + std::string(c.blocked);
    const std::string blocked = demo.File(shown);
    std::optional<ImmutableFile> immutable;
    if (c.block == Block::kImmutable) {
      immutable.emplace(blocked);
      ASSERT_TRUE(immutable->set) << "cannot make " << blocked << " immutable";
    } else {
      ASSERT_EQ(unlink(blocked.c_str()), 0);
      ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
      if (c.block == Block::kDirectoryWithFiles) {
        ASSERT_TRUE(WriteFileBytes(blocked + "/notes.txt", "the user's own"));
      }
    }
    const std::map<std::string, std::string> before = FileTree(demo.File("out"));

    ProgramResult run = RunCapture(
        demo.dir.path, {"--size", "32x24", "--from", "2.5", "--to", "3.5", "--fps", "10", "out"});
    EXPECT_EQ(run.status, 1) << run.err;
    if (c.block == Block::kImmutable) {
      EXPECT_EQ(Occurrences(run.err, "qvcapture: " + std::string(c.says) + shown + ": "), 1u)
          << run.err;
    } else {
      EXPECT_TRUE(HasLineWith(run.err, shown)) << run.err;
      EXPECT_EQ(run.err.find("qvcapture: frame "), std::string::npos) << "fails before any frame";
    }
    EXPECT_EQ(FileTreeChanges(before, FileTree(demo.File("out"))), std::vector<std::string>{});
    EXPECT_EQ(Entries(demo.dir.path), Sorted({"demo.dpk", "out", "tone.ogg"}));
  }
}

// A path a little under the 4,095 bytes the system takes, so that the paths of the files a
// capture writes in it pass that limit.
constexpr size_t kDeepPathBytes = 4090;

std::vector<std::string> PathNames(const std::string& path) {
  std::vector<std::string> names;
  for (size_t at = 0; at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Makes directories with names of about 200 bytes in `base`, each inside the one before and made
// relative to it, so no call is given more than one name; returns their path from `base`, `bytes`
// long.
std::string MakeDeepDirectories(const std::string& base, size_t bytes) {
  // Each name with the separator after it (the last one's counted too) takes `spread` bytes, the
  // first few one more.
  const size_t spread = bytes + 1;
  const size_t count = (spread + 200) / 201;
  std::string path;
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < count && fd >= 0; ++i) {
    const size_t length = spread / count + (i < spread % count ? 1 : 0) - 1;
    const std::string name(length, char('a' + i % 26));
    mkdirat(fd, name.c_str(), 0755);
    const int inside = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = inside;
    path += (path.empty() ? "" : "/") + name;
  }
  if (fd >= 0) close(fd);
  return path;
}

// A directory opened one name of its path from `base` at a time, so the path may pass the limit.
struct DeepDirectory {
  int fd = -1;
  DeepDirectory(const std::string& base, const std::string& path) {
    fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& name : PathNames(path)) {
      if (fd < 0) break;
      const int inside = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      close(fd);
      fd = inside;
    }
  }
  ~DeepDirectory() {
    if (fd >= 0) close(fd);
  }
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // A description of its own, so a second listing starts at the beginning again.
    const int own = fd >= 0 ? openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = own >= 0 ? fdopendir(own) : nullptr;
    if (!listing) return names;
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const std::string& name) const {
    std::string bytes;
    const int file = openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) return bytes;
    char chunk[65536];
    for (ssize_t got; (got = read(file, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
    close(file);
    return bytes;
  }
};

// Every kind of output deep in directories, its path just under the system's limit (and so the
// paths of the files written in it over the limit), is written as anywhere else.
TEST(CaptureOutput, OutputDeepInDirectoriesIsWritten) {
  struct Case {
    const char* name;
    const char* output;  // the last name of the path
  };
  const Case cases[] = {{"Directory", "out"}, {"Mp4", "clip.mp4"}, {"Png", "one.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo(RampDemoPackage("tone.ogg"), {{"tone.ogg", kMusicDir + "tone.ogg"}});
    const std::string folder =
        MakeDeepDirectories(demo.dir.path, kDeepPathBytes - 1 - strlen(c.output));
    const std::string path = folder + "/" + c.output;
    ASSERT_EQ(path.size(), kDeepPathBytes);
    ProgramResult run =
        RunCapture(demo.dir.path, {"--size", "32x24", "--from", "3.8", "--fps", "10", path});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const DeepDirectory where(demo.dir.path, folder);
    ASSERT_GE(where.fd, 0);
    EXPECT_EQ(where.Entries(), std::vector<std::string>{c.output});
    if (std::string(c.output) == "out") {
      const DeepDirectory out(demo.dir.path, path);
      EXPECT_EQ(out.Entries(), DirectoryOutput(3, true));
      EXPECT_EQ(DecodePng(out.Read(FrameName(2))).Red(16, 12), RampRed(4000));
    } else {
      // ffprobe and the decoder read a copy at a short path.
      ScratchDir copy;
      ASSERT_TRUE(WriteFileBytes(copy.File(c.output), where.Read(c.output)));
      ExpectThreeFrameOutput(copy.path, c.output);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A signal while ffmpeg does not end

// Once a stand-in has written `markPath` (it runs, or the process it left behind does), stops the
// capture with `signal` and waits up to `seconds` for its status.
void StopWhileStandInRuns(BackgroundCapture* capture, const std::string& markPath, int signal,
                          int seconds) {
  ASSERT_TRUE(WaitFor(capture->pid, [&] { return Exists(markPath); })) << capture->Err();
  kill(capture->pid, signal);
  capture->status = WaitForStatus(capture->pid, seconds);
}

// A stop by a signal while ffmpeg does not end or does not read: a stand-in that sleeps 95 s in a
// child of its own, after reading its input to the end or without reading any, or one that ends at
// once but leaves behind, in a session of its own out of reach of its process group, a process
// that holds the frames' pipe and never reads. The capture gives up on ffmpeg and ends soon after
// the signal, with nothing left of ffmpeg's process group, the earlier video as it was and nothing
// of the capture's beside it.
TEST(CaptureRun, SignalEndsACaptureWhoseFfmpegDoesNotEnd) {
  enum class StandIn { kHangsAtTheEnd, kReadsNothing, kLeavesAProcessHoldingThePipe };
  struct Case {
    const char* name;
    StandIn standIn;
    std::vector<std::string> args;
    int signal;
    int status;
  };
  // 100 frames: the first progress line comes at frame 10, before the frames fill the pipe that
  // the stand-in never reads.
  const std::vector<std::string> hundredFrames = {"--size", "32x24", "--fps", "100", "--to", "1"};
  // By the first progress line more has been drawn (10 frames of 6,912 bytes) than the pipe holds
  // (64 KiB), so the capture has to wait on the full pipe.
  const std::vector<std::string> hundredLargerFrames = {"--size", "48x36", "--fps",
                                                        "100",    "--to",  "1"};
  const Case cases[] = {
      {"SigintWhileFfmpegHangsAtTheEnd", StandIn::kHangsAtTheEnd, kLongCapture, SIGINT, 130},
      {"SigtermWhileFfmpegHangsAtTheEnd", StandIn::kHangsAtTheEnd, kLongCapture, SIGTERM, 143},
      {"SigintWhileFfmpegReadsNothing", StandIn::kReadsNothing, hundredFrames, SIGINT, 130},
      {"SigintWhileWhatFfmpegLeftHoldsThePipe", StandIn::kLeavesAProcessHoldingThePipe,
       hundredLargerFrames, SIGINT, 130},
      {"SighupWhileWhatFfmpegLeftHoldsThePipe", StandIn::kLeavesAProcessHoldingThePipe,
       hundredLargerFrames, SIGHUP, 129},
  };
  // Well below the stand-in's 95 s; the capture waits a few seconds for ffmpeg after the signal.
  constexpr int kEndSeconds = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo = LongDemo();
    ASSERT_TRUE(WriteFileBytes(demo.File("r.mp4"), "an earlier video"));
    ScratchDir tools;
    // Made by the stand-in once it runs, or by the process it leaves once that one runs.
    const std::string markPath = tools.File("running");
    const std::string standIn = tools.File("ffmpeg");
    std::string script = "#!/bin/sh\n";
    if (c.standIn == StandIn::kLeavesAProcessHoldingThePipe) {
      // A background job's input is /dev/null unless it is redirected from a copy made before.
      // Only the first run (the encoding) leaves a process behind; a later one fails.
      script += "[ -e " + markPath + " ] && exit 1\nexec 3<&0\nsetsid sh -c ': > " + markPath +
                "; exec sleep 95' <&3 >/dev/null 2>&1 &\nexit 0\n";
    } else {
      script += ": > " + markPath + "\n" +
                (c.standIn == StandIn::kHangsAtTheEnd ? "cat > /dev/null\n" : "") +
                "sleep 95\nexit 0\n";
    }
    ASSERT_TRUE(WriteFileBytes(standIn, script));
    ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);

    // What the capture's children leave comes to this program, and whatever is left goes with
    // the guard.
    OrphansAdopted adopted;
    BackgroundCapture capture(demo.dir.path, With(c.args, "r.mp4"),
                              [&] { setenv("QV_FFMPEG", standIn.c_str(), 1); });
    ASSERT_TRUE(capture.Started()) << capture.Err();
    ASSERT_NO_FATAL_FAILURE(StopWhileStandInRuns(&capture, markPath, c.signal, kEndSeconds));
    EXPECT_EQ(capture.status, c.status) << capture.Err();
    // What ffmpeg left in a session of its own is out of the capture's reach: the guard ends it.
    // Everything else the capture started has ended with it.
    if (c.standIn != StandIn::kLeavesAProcessHoldingThePipe) {
      EXPECT_TRUE(ChildrenEnd(5)) << "a process the capture started (ffmpeg's group) still runs";
    }
    EXPECT_EQ(ReadFileBytes(demo.File("r.mp4")), "an earlier video");
    EXPECT_EQ(Entries(demo.dir.path), Sorted({"demo.dpk", "r.mp4", "tone.ogg"}));
  }
}

// A signal that was ignored when the capture started stays ignored, as under nohup or in a
// script's background job: the capture goes on to its end. Stopped, the capture meets the signals
// when it goes on again, so they come while it runs.
TEST(CaptureRun, SignalsIgnoredAtTheStartStayIgnored) {
  CaptureDir demo = LongDemo();
  BackgroundCapture capture(demo.dir.path, {"--size", "32x24", "--fps", "100", "--to", "5", "out"},
                            [] {
                              signal(SIGHUP, SIG_IGN);
                              signal(SIGINT, SIG_IGN);
                            });
  ASSERT_TRUE(capture.Started()) << capture.Err();
  kill(capture.pid, SIGSTOP);
  kill(capture.pid, SIGHUP);
  kill(capture.pid, SIGINT);
  kill(capture.pid, SIGCONT);
  EXPECT_EQ(capture.Wait(), 0) << capture.Err();
  EXPECT_EQ(Entries(demo.File("out")), DirectoryOutput(500, true));
}

// An X server that never reports its display (a stand-in Xvfb first on the PATH that only waits):
// a signal ends the capture within seconds, with the status of the signal, the server's process
// group ended and nothing written.
TEST(CaptureRun, SignalEndsACaptureWhoseXServerNeverStarts) {
  struct Case {
    const char* name;
    int signal;
    int status;
  };
  const Case cases[] = {{"Sigint", SIGINT, 130}, {"Sigterm", SIGTERM, 143}};
  constexpr int kEndSeconds = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureDir demo = LongDemo();
    ScratchDir tools;
    const std::string markPath = tools.File("running");
    const std::string standIn = tools.File("Xvfb");
    ASSERT_TRUE(WriteFileBytes(standIn, "#!/bin/sh\n: > " + markPath + "\nsleep 95\n"));
    ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);

    OrphansAdopted adopted;
    const char* path = getenv("PATH");
    const std::string withStandIn = tools.path + ":" + (path ? path : "/usr/bin:/bin");
    BackgroundCapture capture(demo.dir.path, With(kLongCapture, "out"),
                              [&] { setenv("PATH", withStandIn.c_str(), 1); });
    ASSERT_NO_FATAL_FAILURE(StopWhileStandInRuns(&capture, markPath, c.signal, kEndSeconds));
    EXPECT_EQ(capture.status, c.status) << capture.Err();
    EXPECT_TRUE(ChildrenEnd(5)) << "a process the capture started (the X server's group) still runs";
    EXPECT_TRUE(HasLineWith(capture.Err(), "before the first frame")) << capture.Err();
    EXPECT_EQ(Entries(demo.dir.path), Sorted({"demo.dpk", "tone.ogg"}));
  }
}

}  // namespace
