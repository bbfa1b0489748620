// The audio callback's cost for one device buffer (8,192 frames, 32,768 bytes, about 185.8 ms of
// sound) with each decoder, beside its floor: copying one buffer. The callback runs on SDL's audio
// thread; what it costs per buffer is the share of a core the music takes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "player/music.h"

namespace {

constexpr int kBufferBytes = kAudioBufferFrames * 4;

// Releases what OpenMusic made so the next benchmark can open its own music; the player itself
// keeps its decoder to the end of the process.
void CloseMusic() {
  if (musicSource.vorbis) stb_vorbis_close(musicSource.vorbis);
  if (musicSource.module) ModPlug_Unload(musicSource.module);
  free(musicSource.moduleData);
  memset(&musicSource, 0, sizeof musicSource);
}

// Buffers of music before the decoder runs dry, so that the loop rewinds and never times the
// empty calls after the end.
int MusicBuffers() {
  if (musicSource.vorbis) {
    return static_cast<int>(stb_vorbis_stream_length_in_samples(musicSource.vorbis) /
                            kAudioBufferFrames);
  }
  return static_cast<int>(ModPlug_GetLength(musicSource.module) * kAudioBytesPerMs / kBufferBytes);
}

void RewindMusic() {
  if (musicSource.vorbis) {
    stb_vorbis_seek_start(musicSource.vorbis);
  } else {
    ModPlug_Seek(musicSource.module, 0);
  }
}

void BM_AudioCallback(benchmark::State& state, const char* path) {
  if (!OpenMusic(path)) {
    state.SkipWithError("cannot open the music");
    return;
  }
  std::vector<Uint8> buffer(kBufferBytes);
  const int buffers = MusicBuffers();
  int played = 0;
  for (auto _ : state) {
    AudioCallback(nullptr, buffer.data(), kBufferBytes);
    benchmark::DoNotOptimize(buffer.data());
    if (++played == buffers) {
      state.PauseTiming();
      RewindMusic();
      played = 0;
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
  CloseMusic();
}
BENCHMARK_CAPTURE(BM_AudioCallback, Ogg, QV_SOURCE_DIR "/tests/data/music/tone.ogg")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AudioCallback, Module, QV_SOURCE_DIR "/tests/data/music/tune.xm")
    ->Unit(benchmark::kMicrosecond);

void BM_CopyOneBuffer(benchmark::State& state) {
  std::vector<Uint8> from(kBufferBytes, 1);
  std::vector<Uint8> to(kBufferBytes);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kBufferBytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
}
BENCHMARK(BM_CopyOneBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
