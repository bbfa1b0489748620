// Opens fuzzed music files through OpenMusic, as the player opens the file its document names:
// Ogg Vorbis when the file begins with "Ogg", else a tracker module (XM and the other formats the
// module decoder knows). Whatever the bytes, OpenMusic must return without a fault; when it made
// a decoder, a first buffer is decoded the way the audio callback asks for it. The decoder is
// closed after each input so that the next one starts from the state a fresh player has.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "player/music.h"

namespace {

void CloseMusic() {
  if (musicSource.vorbis) stb_vorbis_close(musicSource.vorbis);
  if (musicSource.module) ModPlug_Unload(musicSource.module);
  free(musicSource.moduleData);
  musicSource.vorbis = nullptr;
  musicSource.module = nullptr;
  musicSource.moduleData = nullptr;
  musicSource.musicFile = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzPrivateDir() + "/music.bin";
  FUZZ_CHECK(FuzzWriteFile(path, std::string(reinterpret_cast<const char*>(data), size)));
  if (OpenMusic(path.c_str())) {
    FUZZ_CHECK(musicSource.vorbis || musicSource.module);
    // One short buffer: enough to run the decoder past the headers without making each input slow.
    static Uint8 buffer[4096];
    AudioCallback(nullptr, buffer, sizeof buffer);
  } else {
    FUZZ_CHECK(!musicSource.vorbis && !musicSource.module);
  }
  CloseMusic();
  return 0;
}
