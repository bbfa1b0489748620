#include "player/music.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/log.h"

MusicSource musicSource;
PlaybackClock playbackClock;

namespace {

// Whether the device plays music; without it the clock counts ticks from `startTicks`.
bool musicPlays = false;

// The Ogg Vorbis decoder takes all its memory from this arena: its state, the comments, the tables
// its setup header describes and the scratch space of every frame. Real files need far less:
// 0.22 MB for stereo at 44.1 kHz and the highest quality, 0.78 MB for the most demanding encoding
// measured (six channels, highest quality); a picture embedded in the comments adds about 1.4
// times its size (4.2 MB for one of 3 MB). A damaged codebook header can describe tables of
// hundreds of megabytes, which the decoder would otherwise allocate and fill before it finds the
// fault; in the arena they do not fit and the file is refused. Untouched pages cost no memory.
constexpr int kVorbisArenaBytes = 16 << 20;
alignas(16) char vorbisArena[kVorbisArenaBytes];

// Opens `name` for reading when it is a file that is not a directory (a directory opens on Linux
// but reads nothing), else returns null.
FILE* OpenRegularFile(const char* name) {
  FILE* file = fopen(name, "rb");
  if (!file) return nullptr;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
    fclose(file);
    return nullptr;
  }
  return file;
}

uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

// The comment header: packet type 3, "vorbis", the vendor text, the number of comments, each
// comment as a length and its bytes, then the framing byte. Every length must stay inside the
// packet.
bool CommentPacketFits(const std::vector<uint8_t>& packet) {
  size_t size = packet.size();
  if (size < 7 || packet[0] != 3 || memcmp(&packet[1], "vorbis", 6) != 0) return false;
  size_t at = 7;
  auto readLength = [&](uint32_t* value) {
    if (size - at < 4) return false;
    *value = ReadLittleEndian32(&packet[at]);
    at += 4;
    return true;
  };
  uint32_t length = 0;
  if (!readLength(&length) || length > size - at) return false;
  at += length;
  uint32_t comments = 0;
  if (!readLength(&comments)) return false;
  for (uint32_t i = 0; i < comments; ++i) {
    if (!readLength(&length) || length > size - at) return false;
    at += length;
  }
  return at < size;
}

// stb_vorbis trusts the counts of the comment header: one that runs past the packet, or a packet
// cut off by the end of the file, makes it free pointers it never set. So the second packet is
// gathered from the Ogg pages (27-byte header, lacing values, segments; a lacing value below 255
// ends a packet) and checked before the decoder sees the stream. Leaves the stream's position
// anywhere.
bool VorbisCommentsFit(FILE* file) {
  std::vector<uint8_t> packet;
  int packetsEnded = 0;
  for (;;) {
    uint8_t page[27];
    if (fread(page, 1, sizeof page, file) != sizeof page || memcmp(page, "OggS", 4) != 0) {
      return false;
    }
    uint8_t lacing[255];
    size_t segments = page[26];
    if (fread(lacing, 1, segments, file) != segments) return false;
    for (size_t i = 0; i < segments; ++i) {
      if (packetsEnded == 1) {
        size_t at = packet.size();
        packet.resize(at + lacing[i]);
        if (fread(packet.data() + at, 1, lacing[i], file) != lacing[i]) return false;
      } else if (fseek(file, lacing[i], SEEK_CUR) != 0) {
        return false;
      }
      if (lacing[i] < 255 && ++packetsEnded == 2) return CommentPacketFits(packet);
    }
  }
}

// Hands the open stream to the Ogg Vorbis decoder. On failure stb_vorbis has already closed the
// stream, since it was handed over with it.
bool OpenVorbis(const char* fileName) {
  musicSource.isOgg = 1;
  bool commentsFit = VorbisCommentsFit(musicSource.musicFile);
  rewind(musicSource.musicFile);
  if (!commentsFit) {
    fclose(musicSource.musicFile);
    musicSource.musicFile = nullptr;
    musicSource.vorbisError = VORBIS_invalid_setup;
    LogPrintf("Error: cannot decode %s as Ogg Vorbis!\n", fileName);
    return false;
  }
  const stb_vorbis_alloc arena = {vorbisArena, kVorbisArenaBytes};
  musicSource.vorbis =
      stb_vorbis_open_file(musicSource.musicFile, 1, &musicSource.vorbisError, &arena);
  if (musicSource.vorbis) return true;
  musicSource.musicFile = nullptr;
  LogPrintf("Error: cannot decode %s as Ogg Vorbis!\n", fileName);
  return false;
}

// Reads the whole stream into `moduleData`, closes it and loads the module from memory with the
// mixer settings the player wants.
bool OpenModule(const char* fileName) {
  musicSource.isOgg = 0;
  FILE* file = musicSource.musicFile;
  musicSource.musicFile = nullptr;
  long length = -1;
  if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
  uint8_t* data = nullptr;
  // ModPlug_Load takes an int size; an empty or unmeasurable file is no module either.
  if (length > 0 && length <= INT_MAX && fseek(file, 0, SEEK_SET) == 0) {
    data = static_cast<uint8_t*>(malloc(static_cast<size_t>(length)));
    if (data && fread(data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
      free(data);
      data = nullptr;
    }
  }
  fclose(file);
  if (data) musicSource.module = ModPlug_Load(data, static_cast<int>(length));
  if (!musicSource.module) {
    free(data);
    LogPrintf("Error: cannot decode %s as a module!\n", fileName);
    return false;
  }
  musicSource.moduleData = data;
  ModPlug_SetMasterVolume(musicSource.module, 512);
  ModPlug_GetSettings(&musicSource.modSettings);
  musicSource.modSettings.mFlags |= MODPLUG_ENABLE_OVERSAMPLING | MODPLUG_ENABLE_REVERB;
  musicSource.modSettings.mResamplingMode = MODPLUG_RESAMPLE_FIR;
  musicSource.modSettings.mReverbDepth = 20;
  ModPlug_SetSettings(&musicSource.modSettings);
  return true;
}

}  // namespace

bool OpenMusic(const char* fileName) {
  if (!fileName) return false;
  FILE* file = OpenRegularFile(fileName);
  if (!file) file = OpenRegularFile((std::string("music/") + fileName).c_str());
  if (!file) {
    LogPrintf("Error: cannot open %s!\n", fileName);
    return false;
  }
  musicSource.musicFile = file;
  char magic[3];
  bool isOgg = fread(magic, 1, sizeof magic, file) == sizeof magic && memcmp(magic, "Ogg", 3) == 0;
  rewind(file);
  return isOgg ? OpenVorbis(fileName) : OpenModule(fileName);
}

bool StartAudio() {
  SDL_AudioSpec& desired = musicSource.desiredSpec;
  memset(&desired, 0, sizeof desired);
  desired.freq = 44100;
  desired.format = AUDIO_S16LSB;
  desired.channels = 2;
  desired.samples = kAudioBufferFrames;
  desired.callback = AudioCallback;
  desired.userdata = nullptr;
  if (SDL_OpenAudio(&desired, &musicSource.obtainedSpec) < 0) {
    fprintf(stderr, "Couldn't open audio: %s\n", SDL_GetError());
    return false;
  }
  playbackClock.bytesBefore.store(0);
  playbackClock.bytesTotal.store(0);
  musicPlays = true;
  SDL_PauseAudio(0);
  UpdatePlaybackClock();
  return true;
}

void StartClockWithoutMusic() {
  playbackClock.bytesBefore.store(0);
  playbackClock.bytesTotal.store(0);
  playbackClock.startTicks = SDL_GetTicks();
  musicPlays = false;
}

bool StartMusic(bool soundOn, const char* musicFileName) {
  if (soundOn && OpenMusic(musicFileName)) return StartAudio();
  StartClockWithoutMusic();
  return true;
}

void AudioCallback(void*, Uint8* stream, int len) {
  // Only this thread writes the counters, so relaxed loads of its own values are exact; the
  // sequence stores order the pair for the reader.
  uint32_t sequence = playbackClock.callbackSequence.load(std::memory_order_relaxed);
  playbackClock.callbackSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  uint32_t before = playbackClock.bytesTotal.load(std::memory_order_relaxed);
  playbackClock.bytesBefore.store(before, std::memory_order_relaxed);
  playbackClock.bytesTotal.store(before + static_cast<uint32_t>(len), std::memory_order_relaxed);
  playbackClock.callbackTicks.store(SDL_GetTicks(), std::memory_order_relaxed);
  playbackClock.callbackSequence.store(sequence + 2, std::memory_order_release);
  MusicDecode(stream, len);
}

void MusicDecode(Uint8* stream, int len) {
  if (musicSource.vorbis) {
    stb_vorbis_get_samples_short_interleaved(musicSource.vorbis, 2,
                                             reinterpret_cast<short*>(stream), len / 2);
  } else if (musicSource.module) {
    ModPlug_Read(musicSource.module, stream, len);
  }
}

void UpdatePlaybackClock() {
  if (!musicPlays) {
    playbackClock.timeMs = SDL_GetTicks() - playbackClock.startTicks;
    return;
  }
  uint32_t sequence;
  uint32_t bytesBefore;
  uint32_t callbackTicks;
  do {
    sequence = playbackClock.callbackSequence.load(std::memory_order_acquire);
    bytesBefore = playbackClock.bytesBefore.load(std::memory_order_relaxed);
    callbackTicks = playbackClock.callbackTicks.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
  } while ((sequence & 1) != 0 ||
           playbackClock.callbackSequence.load(std::memory_order_relaxed) != sequence);
  // Taken after the pair, so it is never earlier than `callbackTicks` and t never goes negative.
  uint32_t ticks = SDL_GetTicks();
  uint32_t timeMs = 0;
  if (static_cast<double>(callbackTicks) > 0.001) {
    double t = static_cast<double>(ticks) + static_cast<double>(bytesBefore) / kAudioBytesPerMs -
               static_cast<double>(callbackTicks);
    timeMs = static_cast<uint32_t>(static_cast<uint64_t>(t));
  }
  // A callback that comes later than its buffer's duration lets the tick part run past the next
  // buffer's start for a moment; holding the previous frame's time keeps the picture from
  // stepping back when that callback arrives.
  if (timeMs > playbackClock.timeMs) playbackClock.timeMs = timeMs;
}
