// The samples the player's decoders give for a music file, decoded here without the player's music
// module: stb_vorbis for Ogg Vorbis, libmodplug set up as the player sets it up for a module. Both
// are read from the music's start in buffers of one sound-device buffer (8,192 sample frames,
// 44,100 Hz, signed 16-bit stereo), the part of a buffer the decoder leaves unfilled silent, as
// the device hands them out. For the capture tests, which compare a captured span with them.
// Header only: the capture test programs link the player's decoders but no other test support.
#pragma once

#include <libmodplug/modplug.h>
#include <sys/wait.h>
#include <unistd.h>
// The decoder's code comes from libstb, linked with the player.
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_program.h"

constexpr uint32_t kDeviceBufferFrames = 8192;
constexpr uint32_t kDeviceBufferBytes = kDeviceBufferFrames * 4;

namespace decoded_music_detail {

inline std::string DecodeOgg(const std::string& file) {
  int error = 0;
  stb_vorbis* vorbis = stb_vorbis_open_memory(reinterpret_cast<const unsigned char*>(file.data()),
                                              static_cast<int>(file.size()), &error, nullptr);
  std::string bytes;
  if (!vorbis) return bytes;
  std::vector<short> buffer(kDeviceBufferFrames * 2);
  for (;;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    int frames = stb_vorbis_get_samples_short_interleaved(vorbis, 2, buffer.data(),
                                                          static_cast<int>(buffer.size()));
    if (frames <= 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), kDeviceBufferBytes);
  }
  stb_vorbis_close(vorbis);
  return bytes;
}

// Loaded, then the master volume, then the mixer settings, which apply to the module already
// loaded: the player's order.
inline std::string DecodeModule(const std::string& file) {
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
  std::vector<char> buffer(kDeviceBufferBytes);
  for (;;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    if (ModPlug_Read(module, buffer.data(), kDeviceBufferBytes) <= 0) break;
    bytes.append(buffer.data(), buffer.size());
  }
  ModPlug_Unload(module);
  return bytes;
}

}  // namespace decoded_music_detail

// The whole music as little-endian bytes, whole device buffers up to the decoder's end; empty
// when the file cannot be decoded. Ogg when the file begins with "Ogg", else a module. libmodplug
// keeps mixer state (its gain control, the reverb) from one module to the next in a process, so
// the decoding runs in a child process of its own, fresh as the capture program is.
inline std::string DecodedMusicBytes(const std::string& path) {
  const std::string file = ReadFileBytes(path);
  ScratchDir dir;
  const std::string outPath = dir.File("decoded.raw");
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    const bool isOgg = file.compare(0, 3, "Ogg") == 0;
    const std::string bytes =
        isOgg ? decoded_music_detail::DecodeOgg(file) : decoded_music_detail::DecodeModule(file);
    _exit(WriteFileBytes(outPath, bytes) ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "";
  }
  return ReadFileBytes(outPath);
}

// `frames` sample frames of `music` from sample frame `first`, silence past its end.
inline std::string MusicSpanBytes(const std::string& music, uint64_t first, uint64_t frames) {
  std::string span(frames * 4, '\0');
  if (first * 4 < music.size()) {
    const uint64_t available = music.size() - first * 4;
    span.replace(0, available < span.size() ? available : span.size(),
                 music.substr(first * 4, span.size()));
  }
  return span;
}
