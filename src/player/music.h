// The music and the playback clock. After the demo document is loaded, `main` opens the music file
// that the document names (`OpenMusic`) and starts the sound device (`StartAudio`), or starts the
// clock without music; the frame loop then reads the playback time after every shown frame
// (`UpdatePlaybackClock`, then `playbackClock.timeMs`).
//
// The music is decoded on SDL's audio thread by `AudioCallback`, which only counts the bytes it
// hands to the device and calls the decoder: it allocates nothing and takes no lock. The clock
// derives the time from those bytes: the bytes before the latest buffer at 176.4 bytes per
// millisecond (44,100 Hz, stereo, 16-bit) plus the milliseconds since that buffer was asked for.
//
// `musicSource` and `playbackClock` are the only process-wide state of the player. The decoder,
// the module bytes and the open device live until the process ends; nothing here closes them.
#pragma once

#include <SDL.h>
#include <libmodplug/modplug.h>
// Debian's stb_vorbis.h carries the decoder's code unless told otherwise; the code comes from
// libstb.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

// Bytes the requested format plays per millisecond: 44,100 frames × 2 channels × 2 bytes / 1000.
constexpr double kAudioBytesPerMs = 176.4;
// Sample frames per device buffer, as requested from SDL.
constexpr int kAudioBufferFrames = 8192;

struct MusicSource {
  FILE* musicFile;      // the open music file; the Ogg decoder owns it, a module closes it
  ModPlugFile* module;  // tracker module decoder, or null
  stb_vorbis* vorbis;   // Ogg Vorbis decoder, or null
  uint8_t* moduleData;  // the whole module file, kept for the run
  uint8_t isOgg;        // 1 when the file begins with "Ogg"
  int32_t vorbisError;  // what stb_vorbis_open_file reported
  SDL_AudioSpec desiredSpec;
  SDL_AudioSpec obtainedSpec;  // handed to SDL_OpenAudio; nothing reads it
  ModPlug_Settings modSettings;
};

struct PlaybackClock {
  // Written by the audio callback once the device runs. The main thread reads `bytesBefore` and
  // `callbackTicks` as one pair: the callback makes `callbackSequence` odd while it writes them
  // and even again after, and the reader retries until it saw the same even value on both sides.
  std::atomic<uint32_t> bytesBefore;
  std::atomic<uint32_t> bytesTotal;
  std::atomic<uint32_t> callbackTicks;  // SDL tick of the latest callback; 0 before the first
  uint32_t timeMs;                      // the playback time, main thread only
  uint32_t startTicks;                  // SDL tick at which a run without music began playback
  std::atomic<uint32_t> callbackSequence;
};

extern MusicSource musicSource;
extern PlaybackClock playbackClock;

// Opens `fileName` from the current directory, else from "music/", and makes its decoder: Ogg
// Vorbis when the file begins with "Ogg", else a tracker module. Returns false, with one log line
// naming the file, when the file is found nowhere or no decoder can be made of it; a null name
// (the music section has no "file") returns false silently. Call once, before `StartAudio`.
// The Ogg decoder works in a fixed arena of 16 MB, far more than real files need; a file whose
// headers ask for more cannot be decoded. The arena is reused by a later call, so a program that
// opens music again (a test, a benchmark) closes the Ogg decoder before.
bool OpenMusic(const char* fileName);

// Opens the sound device at 44,100 Hz, signed 16-bit little-endian stereo, 8,192 frames per
// buffer, zeroes the byte counters, starts the device and sets the first `timeMs`. When SDL cannot
// open the device it writes "Couldn't open audio: %s\n" to standard error and returns false; the
// run then ends with status 1. Call only after `OpenMusic` succeeded.
bool StartAudio();

// The playback clock of a run without music: counts SDL milliseconds from now.
void StartClockWithoutMusic();

// The music step of a run: with sound on and a music file name, `OpenMusic` and, when it opened
// the music, `StartAudio`; in every other case the clock without music. Returns false only when
// the sound device cannot be opened.
bool StartMusic(bool soundOn, const char* musicFileName);

// Fills `len` bytes of `stream` (44,100 Hz, signed 16-bit stereo) with the next samples of the
// open music, as the audio callback does for each device buffer; the bytes after the music's end
// are left as they are. Besides the callback, a program that renders the music offline calls it
// with buffers of the device's size (kAudioBufferFrames frames) to get the same samples.
void MusicDecode(Uint8* stream, int len);

// SDL's audio callback: counts `len` bytes as handed to the device and fills `stream` from the
// decoder. After the music ends the decoder delivers nothing and SDL's silence stays in the buffer.
void AudioCallback(void* userData, Uint8* stream, int len);

// Sets `playbackClock.timeMs` after a shown frame: with music from the latest callback's pair and
// the current tick (0 before the first callback), without music the ticks since playback began.
// With music the time never goes below the value of the previous frame.
void UpdatePlaybackClock();
