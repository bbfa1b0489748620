// The music and the playback clock: finding and decoding the music file, the bytes the sound device
// receives, and the clock with and without music. SDL reads its audio driver from the environment
// once per process and the music state is process-wide, so every case runs in a forked child in a
// scratch directory; the child reports through its exit status and files, the parent checks.
#include "player/music.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace {

const std::string kOggPath = QV_SOURCE_DIR "/tests/data/music/tone.ogg";
// Six channels at the highest quality: the largest setup header of the encoder's files measured.
const std::string kSurroundOggPath = QV_SOURCE_DIR "/tests/data/music/surround.ogg";
const std::string kXmPath = QV_SOURCE_DIR "/tests/data/music/tune.xm";
constexpr uint32_t kBufferBytes = 32768;  // 8,192 frames of 4 bytes
constexpr double kBufferMs = kBufferBytes / 176.4;

struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `body` in a child process whose current directory is `dir`, with `env` set before anything
// else and standard output and error captured; the child's exit status is what `body` returns.
ChildRun RunInChild(const ScratchDir& dir,
                    const std::vector<std::pair<std::string, std::string>>& env,
                    const std::function<int()>& body) {
  const std::string outPath = dir.File(".child.out");
  const std::string errPath = dir.File(".child.err");
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(99);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) _exit(98);
    int status = body();
    fflush(stdout);
    fflush(stderr);
    // _exit: the child must not run the parent's test framework or leak checks at exit.
    _exit(status);
  }
  ChildRun run;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    run.status = WEXITSTATUS(wstatus);
  run.out = ReadFileBytes(outPath);
  run.err = ReadFileBytes(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}

// What OpenMusic left behind, packed into the child's exit status.
enum OpenReport {
  kOpened = 1,
  kIsOgg = 2,
  kHasVorbis = 4,
  kHasModule = 8,
  kHasModuleData = 16,
  kHasMusicFile = 32,
  kVorbisError = 64,
};

int OpenAndReport(const char* name) {
  int report = OpenMusic(name) ? kOpened : 0;
  if (musicSource.isOgg) report |= kIsOgg;
  if (musicSource.vorbis) report |= kHasVorbis;
  if (musicSource.module) report |= kHasModule;
  if (musicSource.moduleData) report |= kHasModuleData;
  if (musicSource.musicFile) report |= kHasMusicFile;
  if (musicSource.vorbisError != 0) report |= kVorbisError;
  return report;
}

// The Ogg file with its comment header's comment count replaced. The header is the second packet,
// at the start of the second page: 27 header bytes, the lacing values, then type 3, "vorbis", the
// vendor length and text, and the count.
std::string WithCommentCount(std::string ogg, uint32_t count) {
  size_t page = ogg.find("OggS", 4);
  size_t packet = page + 27 + uint8_t(ogg[page + 26]);
  size_t vendor = 0;
  for (int i = 0; i < 4; ++i) vendor |= size_t(uint8_t(ogg[packet + 7 + i])) << (8 * i);
  size_t at = packet + 11 + vendor;
  for (int i = 0; i < 4; ++i) ogg[at + i] = char(count >> (8 * i));
  return ogg;
}

// The Ogg file with the first codebook of its setup header rewritten: 1024 entries of 65535
// dimensions, all 10 bits long, and a lookup table of type 2, which holds one value per entry and
// dimension: 67 million values, 400 MB of tables for the decoder. The setup header follows the
// comment header on the second page; its codebooks start at byte 8 (packet type, "vorbis", the
// codebook count), each with "BCV", two bytes of dimensions and three of entries, then fields of
// bits, least significant bit first. The page checksum is not renewed: the decoder reads the
// headers without checking it.
std::string WithHugeCodebook(std::string ogg) {
  size_t page = ogg.find("OggS", 4);
  size_t segments = uint8_t(ogg[page + 26]);
  size_t setup = page + 27 + segments;
  for (size_t i = 0; i < segments; ++i) {
    uint8_t lacing = uint8_t(ogg[page + 27 + i]);
    setup += lacing;
    if (lacing < 255) break;
  }
  size_t bit = (setup + 8 + 3) * 8;
  auto put = [&](uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++bit) {
      char mask = char(1 << (bit % 8));
      char& byte = ogg[bit / 8];
      byte = (value >> i) & 1 ? char(byte | mask) : char(byte & ~mask);
    }
  };
  put(65535, 16);  // dimensions
  put(1024, 24);   // entries
  put(1, 1);       // ordered: lengths given as runs
  put(10 - 1, 5);  // the first run's length
  put(1024, 11);   // one run of every entry
  put(2, 4);       // lookup type
  put(0, 32);      // minimum value
  put(0, 32);      // delta value
  put(1 - 1, 4);   // bits per value
  put(0, 1);       // values not cumulative
  return ogg;
}

TEST(MusicOpen, FindsTheFileAndPicksTheDecoderByItsFirstBytes) {
  const std::string ogg = ReadFileBytes(kOggPath);
  const std::string surround = ReadFileBytes(kSurroundOggPath);
  const std::string xm = ReadFileBytes(kXmPath);
  ASSERT_GT(ogg.size(), 1000u);
  ASSERT_GT(xm.size(), 300u);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path in the directory, bytes
    const char* fileName;
    int report;
    std::string line;
  };
  const Case cases[] = {
      {"OggUnderItsOwnName",
       {{"tone.ogg", ogg}},
       "tone.ogg",
       kOpened | kIsOgg | kHasVorbis | kHasMusicFile,
       ""},
      {"OggOfTheLargestSetupHeader",
       {{"surround.ogg", surround}},
       "surround.ogg",
       kOpened | kIsOgg | kHasVorbis | kHasMusicFile,
       ""},
      {"ModuleUnderItsOwnName",
       {{"tune.xm", xm}},
       "tune.xm",
       kOpened | kHasModule | kHasModuleData,
       ""},
      {"OggUnderMusic",
       {{"music/tone.ogg", ogg}},
       "tone.ogg",
       kOpened | kIsOgg | kHasVorbis | kHasMusicFile,
       ""},
      {"ModuleUnderMusic",
       {{"music/tune.xm", xm}},
       "tune.xm",
       kOpened | kHasModule | kHasModuleData,
       ""},
      {"OwnNameBeforeMusic",
       {{"song", xm}, {"music/song", ogg}},
       "song",
       kOpened | kHasModule | kHasModuleData,
       ""},
      {"DirectoryOfThatNameIsSkipped",
       {{"song/x", ""}, {"music/song", xm}},
       "song",
       kOpened | kHasModule | kHasModuleData,
       ""},
      {"Nowhere", {{"music/other.ogg", ogg}}, "tone.ogg", 0, "Error: cannot open tone.ogg!\n"},
      {"ModuleBeginningWithOgg",
       {{"fake.xm", "Ogg" + xm}},
       "fake.xm",
       kIsOgg | kVorbisError,
       "Error: cannot decode fake.xm as Ogg Vorbis!\n"},
      {"DamagedOgg",
       {{"music/cut.ogg", ogg.substr(0, 200)}},
       "cut.ogg",
       kIsOgg | kVorbisError,
       "Error: cannot decode cut.ogg as Ogg Vorbis!\n"},
      // The decoder would free pointers it never set for comments its packet does not hold.
      {"MoreCommentsThanTheirPacketHolds",
       {{"many.ogg", WithCommentCount(ogg, 41)}},
       "many.ogg",
       kIsOgg | kVorbisError,
       "Error: cannot decode many.ogg as Ogg Vorbis!\n"},
      {"TwoBytesOgIsNoOgg",
       {{"short", "Og"}},
       "short",
       0,
       "Error: cannot decode short as a module!\n"},
      {"EmptyFile", {{"empty", ""}}, "empty", 0, "Error: cannot decode empty as a module!\n"},
      {"TextIsNoModule",
       {{"readme.txt", "this is not a tracker module, only some text\n"}},
       "readme.txt",
       0,
       "Error: cannot decode readme.txt as a module!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    for (const auto& [path, bytes] : c.files) {
      size_t slash = path.rfind('/');
      if (slash != std::string::npos) mkdir(dir.File(path.substr(0, slash)).c_str(), 0755);
      ASSERT_TRUE(WriteFileBytes(dir.File(path), bytes));
    }
    ChildRun run = RunInChild(dir, {}, [&] { return OpenAndReport(c.fileName); });
    EXPECT_EQ(run.status, c.report);
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.err, "");
  }
}

TEST(MusicOpen, NoFileAttributeMeansNoMusicAndNoLine) {
  ScratchDir dir;
  ChildRun run = RunInChild(dir, {}, [] { return OpenAndReport(nullptr); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

// Numbers a child writes for the parent: one line of space-separated unsigned values.
void WriteNumbers(const char* path, const std::vector<uint64_t>& values) {
  FILE* file = fopen(path, "w");
  if (!file) return;
  for (uint64_t value : values) fprintf(file, "%llu ", static_cast<unsigned long long>(value));
  fclose(file);
}

std::vector<uint64_t> ReadNumbers(const std::string& path) {
  std::vector<uint64_t> values;
  FILE* file = fopen(path.c_str(), "r");
  if (!file) return values;
  unsigned long long value;
  while (fscanf(file, "%llu", &value) == 1) values.push_back(value);
  fclose(file);
  return values;
}

// The decoder takes all its memory from a bound far below what the damaged header describes: it
// gives up within that bound, and the file is refused as one that cannot be decoded. The child's
// peak resident memory (in kilobytes) shows what it took.
TEST(MusicOpen, ADamagedCodebookHeaderCannotMakeTheDecoderTakeHundredsOfMegabytes) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("huge.ogg"), WithHugeCodebook(ReadFileBytes(kOggPath))));
  ChildRun run = RunInChild(dir, {}, [] {
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    int report = OpenAndReport("huge.ogg");
    getrusage(RUSAGE_SELF, &after);
    WriteNumbers("numbers", {uint64_t(before.ru_maxrss), uint64_t(after.ru_maxrss)});
    return report;
  });
  EXPECT_EQ(run.status, kIsOgg | kVorbisError);
  EXPECT_EQ(run.out, "Error: cannot decode huge.ogg as Ogg Vorbis!\n");
  std::vector<uint64_t> n = ReadNumbers(dir.File("numbers"));
  ASSERT_EQ(n.size(), 2u);
  EXPECT_LT(n[1] - n[0], 32u * 1024) << "kilobytes taken while opening";
}

TEST(MusicStart, WithoutMusicTheClockCountsTicksFromThePlaybackStart) {
  struct Case {
    const char* name;
    bool soundOn;
    const char* fileName;
    std::string line;
  };
  const Case cases[] = {
      {"SoundOff", false, "tone.ogg", ""},
      {"NoFileAttribute", true, nullptr, ""},
      {"FileMissing", true, "missing.ogg", "Error: cannot open missing.ogg!\n"},
      {"FileNotDecodable", true, "bad.ogg", "Error: cannot decode bad.ogg as Ogg Vorbis!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("tone.ogg"), ReadFileBytes(kOggPath)));
    ASSERT_TRUE(WriteFileBytes(dir.File("bad.ogg"), "OggS but nothing else"));
    ChildRun run = RunInChild(dir, {{"SDL_AUDIODRIVER", "dummy"}}, [&] {
      if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_TIMER) < 0) return 90;
      uint32_t before = SDL_GetTicks();
      if (!StartMusic(c.soundOn, c.fileName)) return 91;
      uint32_t after = SDL_GetTicks();
      uint32_t firstTime = playbackClock.timeMs;
      SDL_Delay(250);
      uint32_t updateBefore = SDL_GetTicks();
      UpdatePlaybackClock();
      uint32_t updateAfter = SDL_GetTicks();
      WriteNumbers("numbers",
                   {before, after, firstTime, updateBefore, updateAfter, playbackClock.timeMs,
                    SDL_GetAudioStatus() == SDL_AUDIO_STOPPED, playbackClock.bytesTotal.load()});
      return 0;
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.line);
    std::vector<uint64_t> n = ReadNumbers(dir.File("numbers"));
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[2], 0u) << "the first frame is drawn at time 0";
    EXPECT_GE(n[5], n[3] - n[1]);
    EXPECT_LE(n[5], n[4] - n[0]);
    EXPECT_GE(n[5], 250u);
    EXPECT_EQ(n[6], 1u) << "no audio device is opened";
    EXPECT_EQ(n[7], 0u);
  }
}

TEST(MusicStart, AudioDeviceThatCannotOpenEndsWithTheErrorOnStandardError) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("tone.ogg"), ReadFileBytes(kOggPath)));
  ChildRun run = RunInChild(dir, {{"SDL_AUDIODRIVER", "no-such-driver"}}, [] {
    SDL_Init(SDL_INIT_TIMER);
    return StartMusic(true, "tone.ogg") ? 0 : 1;
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::string prefix = "Couldn't open audio: ";
  ASSERT_GT(run.err.size(), prefix.size() + 1);
  EXPECT_EQ(run.err.substr(0, prefix.size()), prefix);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// The fixture decoded whole by stb_vorbis' one-call decoder, as 16-bit little-endian bytes.
std::string DecodeOggWhole(const std::string& path) {
  int channels = 0;
  int rate = 0;
  short* samples = nullptr;
  int frames = stb_vorbis_decode_filename(path.c_str(), &channels, &rate, &samples);
  std::string bytes;
  if (frames > 0 && channels == 2) bytes.assign(reinterpret_cast<char*>(samples), frames * 4u);
  free(samples);
  return bytes;
}

// The module rendered by libmodplug until it ends, set up in the player's order: load, master
// volume, then the mixer settings, which apply to the module already loaded. libmodplug's output
// depends on how much each read asks for (its gain and reverb work per read), so the reads are one
// device buffer each, as the device asks.
std::string DecodeModuleWhole(const std::string& path) {
  std::string file = ReadFileBytes(path);
  ModPlugFile* module = ModPlug_Load(file.data(), static_cast<int>(file.size()));
  std::string bytes;
  if (!module) return bytes;
  ModPlug_SetMasterVolume(module, 512);
  ModPlug_Settings settings;
  ModPlug_GetSettings(&settings);
  settings.mFlags |= MODPLUG_ENABLE_OVERSAMPLING | MODPLUG_ENABLE_REVERB;
  settings.mResamplingMode = MODPLUG_RESAMPLE_FIR;
  settings.mReverbDepth = 20;
  ModPlug_SetSettings(&settings);
  std::vector<char> chunk(kBufferBytes);
  while (int got = ModPlug_Read(module, chunk.data(), kBufferBytes))
    bytes.append(chunk.data(), got);
  ModPlug_Unload(module);
  return bytes;
}

TEST(MusicDevice, ReceivesTheDecodersBytesThenSilence) {
  struct Case {
    const char* name;
    std::string path;
    std::string (*decode)(const std::string& path);
    uint32_t musicBytes;  // at least the decoded length
  };
  const Case cases[] = {
      {"Ogg", kOggPath, DecodeOggWhole, 2 * 44100 * 4},
      {"Module", kXmPath, DecodeModuleWhole, 4 * 44100 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string rawPath = dir.File("device.raw");
    const uint32_t wanted = c.musicBytes + 2 * kBufferBytes;
    ChildRun run = RunInChild(
        dir,
        {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", rawPath}, {"SDL_DISKAUDIODELAY", "5"}},
        [&] {
          if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_TIMER) < 0) return 90;
          if (!StartMusic(true, c.path.c_str())) return 91;
          while (playbackClock.bytesTotal.load() < wanted) SDL_Delay(2);
          // Closing waits for the audio thread, so every buffer it took is in the file.
          SDL_CloseAudio();
          WriteNumbers("numbers", {playbackClock.bytesTotal.load()});
          return 0;
        });
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Decoded here only after the child ran: libmodplug keeps mixer state (its gain control)
    // from one module to the next in a process, and the child inherits this process's.
    const std::string decoded = c.decode(c.path);
    ASSERT_GT(decoded.size(), 44100u * 4);
    ASSERT_LE(decoded.size(), c.musicBytes);
    std::vector<uint64_t> n = ReadNumbers(dir.File("numbers"));
    ASSERT_EQ(n.size(), 1u);
    std::string device = ReadFileBytes(rawPath);
    // SDL's audio thread writes silence while the device is still paused, between opening it and
    // starting it; the callbacks' buffers are the file's last bytesTotal bytes.
    ASSERT_GE(device.size(), n[0]);
    ASSERT_GE(n[0], wanted);
    EXPECT_EQ(device.find_first_not_of('\0'),
              device.size() - n[0] + decoded.find_first_not_of('\0'));
    device.erase(0, device.size() - n[0]);
    size_t same = 0;
    while (same < decoded.size() && same < device.size() && device[same] == decoded[same]) ++same;
    EXPECT_EQ(same, decoded.size()) << "the device's bytes differ from the decoder's";
    EXPECT_EQ(device.find_first_not_of('\0', decoded.size()), std::string::npos)
        << "after the music ends the device gets silence";
  }
}

TEST(MusicClock, FollowsTheBytesBeforeTheLatestBufferPlusTheTicksSinceIt) {
  ScratchDir dir;
  ChildRun run = RunInChild(dir, {{"SDL_AUDIODRIVER", "dummy"}}, [] {
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_TIMER) < 0) return 90;
    if (!StartMusic(true, kOggPath.c_str())) return 91;
    while (playbackClock.bytesTotal.load() < 4 * kBufferBytes) SDL_Delay(1);
    // SDL runs the callback under the audio lock: holding it freezes the counters.
    SDL_LockAudio();
    uint32_t bytesBefore = playbackClock.bytesBefore.load();
    uint32_t bytesTotal = playbackClock.bytesTotal.load();
    uint32_t callbackTicks = playbackClock.callbackTicks.load();
    SDL_Delay(40);
    uint32_t updateBefore = SDL_GetTicks();
    UpdatePlaybackClock();
    uint32_t updateAfter = SDL_GetTicks();
    uint32_t timeMs = playbackClock.timeMs;
    // The counters as they stand before the first callback: no time has passed whatever the bytes.
    playbackClock.callbackTicks.store(0);
    playbackClock.timeMs = 0;
    UpdatePlaybackClock();
    uint32_t timeBeforeFirstCallback = playbackClock.timeMs;
    playbackClock.callbackTicks.store(callbackTicks);
    SDL_UnlockAudio();
    WriteNumbers("numbers", {bytesBefore, bytesTotal, callbackTicks, updateBefore, updateAfter,
                             timeMs, timeBeforeFirstCallback});
    return 0;
  });
  ASSERT_EQ(run.status, 0);
  std::vector<uint64_t> n = ReadNumbers(dir.File("numbers"));
  ASSERT_EQ(n.size(), 7u);
  EXPECT_EQ(n[0] % kBufferBytes, 0u);
  EXPECT_EQ(n[1], n[0] + kBufferBytes);
  EXPECT_GT(n[2], 0u);
  // 176.4 bytes per millisecond is 1764 bytes per 10 ms.
  uint64_t playedMs = n[0] * 10 / 1764;
  EXPECT_GE(n[5], playedMs + (n[3] - n[2]));
  EXPECT_LE(n[5], playedMs + (n[4] - n[2]));
  EXPECT_GE(n[5], playedMs + 40);
  EXPECT_EQ(n[6], 0u);
}

struct ClockSample {
  uint32_t ticks;
  uint32_t timeMs;
  uint32_t bytesTotal;
};

TEST(MusicClock, NeverRunsBackNorLeapsAheadAndRunsOnAfterTheMusicEnds) {
  struct Case {
    const char* name;
    std::string path;
    uint32_t musicMs;
  };
  const Case cases[] = {{"Ogg", kOggPath, 1500}, {"Module", kXmPath, 3160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const uint32_t playMs = c.musicMs + 1500;
    ChildRun run = RunInChild(dir, {{"SDL_AUDIODRIVER", "dummy"}}, [&] {
      if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_TIMER) < 0) return 90;
      std::vector<ClockSample> samples;
      samples.reserve(20000);
      uint32_t start = SDL_GetTicks();
      if (!StartMusic(true, c.path.c_str())) return 91;
      samples.push_back({start, 0, 0});
      samples.push_back({SDL_GetTicks(), playbackClock.timeMs, playbackClock.bytesTotal.load()});
      // As the frame loop does: a frame's work, then the clock update.
      while (SDL_GetTicks() - start < playMs && samples.size() < samples.capacity()) {
        SDL_Delay(1);
        UpdatePlaybackClock();
        uint32_t bytesTotal = playbackClock.bytesTotal.load();
        samples.push_back({SDL_GetTicks(), playbackClock.timeMs, bytesTotal});
      }
      FILE* file = fopen("samples", "wb");
      fwrite(samples.data(), sizeof(ClockSample), samples.size(), file);
      fclose(file);
      return 0;
    });
    ASSERT_EQ(run.status, 0);
    std::string raw = ReadFileBytes(dir.File("samples"));
    std::vector<ClockSample> samples(raw.size() / sizeof(ClockSample));
    memcpy(samples.data(), raw.data(), samples.size() * sizeof(ClockSample));
    ASSERT_GT(samples.size(), 100u);
    const uint32_t start = samples[0].ticks;
    // The dummy device takes its first three buffers at once, as a device filling its queue does,
    // and then one per buffer duration; the clock counts handed-out bytes, so it runs up to two
    // buffers ahead of the ticks from there on. Between two frames after that start it may gain
    // at most the ticks between them plus one buffer.
    bool settled = false;
    int failures = 0;
    for (size_t i = 1; i < samples.size() && failures < 5; ++i) {
      const ClockSample& s = samples[i];
      const ClockSample& p = samples[i - 1];
      bool ok = s.timeMs >= p.timeMs;
      // No byte handed out yet when the clock was read: no callback had run, the time is 0.
      if (s.bytesTotal == 0) ok = ok && s.timeMs == 0;
      // Never beyond the audio handed out so far plus the time since playback began: a time read
      // from two different callbacks at the first buffer would be billions of milliseconds.
      ok = ok && s.timeMs <= (s.ticks - start) + s.bytesTotal / 176.4 + 1;
      if (settled) ok = ok && s.timeMs - p.timeMs <= (s.ticks - p.ticks) + kBufferMs + 1;
      if (p.bytesTotal >= 3 * kBufferBytes) settled = true;
      if (!ok) {
        ++failures;
        ADD_FAILURE() << "sample " << i << ": ticks " << s.ticks - start << " time " << s.timeMs
                      << " after ticks " << p.ticks - start << " time " << p.timeMs << " bytes "
                      << s.bytesTotal;
      }
    }
    const ClockSample& last = samples.back();
    EXPECT_GE(last.ticks - start, playMs);
    EXPECT_GT(last.timeMs, c.musicMs + 1000) << "the clock runs on after the music";
    EXPECT_LE(last.timeMs, (last.ticks - start) + 3 * kBufferMs);
  }
}

}  // namespace
