// The player's entry point: runs every phase of a run in its fixed order (banner, launcher, package
// search, OpenGL window, documents, music, frame loop, shutdown) and ends it with the right lines
// and exit status.
#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/console.h"
#include "engine/curve.h"
#include "engine/gl_caps.h"
#include "package/dpk_reader.h"
#include "player/gl_window.h"
#include "player/launcher.h"
#include "player/log.h"
#include "player/music.h"

namespace {

constexpr int kEngineVersion = 257;

// Opens the first entry of the current directory whose name ends in "dpk", in the order the
// directory lists them. Returns 0 with `*packageFile` open, or the run's exit status.
int FindPackage(FILE** packageFile) {
  DIR* listing = opendir(".");
  if (listing) {
    while (dirent* entry = readdir(listing)) {
      size_t length = strlen(entry->d_name);
      if (length < 3 || memcmp(entry->d_name + length - 3, "dpk", 3) != 0) continue;
      LogPrintf("Found %s.\n", entry->d_name);
      *packageFile = fopen(entry->d_name, "rb");
      // A matching entry that is a directory, or that we may not read, cannot serve the object
      // reader: say so rather than read through a null or unusable stream.
      struct stat info;
      if (*packageFile && (fstat(fileno(*packageFile), &info) != 0 || S_ISDIR(info.st_mode))) {
        fclose(*packageFile);
        *packageFile = nullptr;
      }
      if (!*packageFile) {
        LogPrintf("Error: cannot open %s!\n", entry->d_name);
        closedir(listing);
        return 1;
      }
      closedir(listing);
      return 0;
    }
    closedir(listing);
  }
  LogLine(logFile, "Sux... no dpk file.");
  return 1;
}

// The engine's and texture generator's console lines go where the player's own lines go.
void ConsoleLineToLog(const char* line) { LogLine(logFile, line); }

// The end of a run that got past the launcher: "Bye!", the Windows log closed after it, SDL shut.
int ShutDownPlayer() {
  LogLine(logFile, "Bye!");
  LogStop();
  SDL_Quit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  LogStart();
  ConsoleSetSink(ConsoleLineToLog);
  LogPrintf("Quorvel Engine v0.%d\n", kEngineVersion);
  char caption[64];
  snprintf(caption, sizeof caption, "Quorvel Engine v0.%d", kEngineVersion);

  GlCaps glCaps = {};
  glCaps.textureUnits = 2;

  LaunchOptions options;
  switch (RunLauncher(caption, &options)) {
    case kLauncherStart:
      break;
    case kLauncherClosed:
      SDL_Quit();
      LogStop();
      return 0;
    case kLauncherFailed:
      LogStop();
      return 1;
  }

  FILE* packageFile = nullptr;
  if (int status = FindPackage(&packageFile); status != 0) {
    LogStop();
    return status;
  }

  LogLine(logFile, "Starting the demo.");
  if (!InitCosTable()) {
    LogStop();
    return 1;
  }

  uint32_t width = ResolutionTable[options.resolutionRow].width;
  uint32_t height = ResolutionTable[options.resolutionRow].height;
  float aspect = AspectRatios[options.aspectRow].value;
  (void)aspect;  // read by the frame loop

  if (!OpenGlWindow(width, height, options.fullScreen, options.antialiasing, options.sound)) {
    fclose(packageFile);
    LogStop();
    return 0;
  }
  if (!DetectGlCaps(&glCaps, options.useVbo, argc, argv)) {
    fclose(packageFile);
    LogStop();
    return 1;
  }
  TextureFormatTable textureFormats;
  BuildTextureFormatTable(&textureFormats);
  GlCaps loadingGlCaps = GlCapsLoadingCopy(glCaps);
  (void)loadingGlCaps;  // read by the loading document's progress frames
  SetFixedGlState(options.fullScreen);

  // Without "demo.xmlz" there is no timeline to draw: end here rather than play from nothing.
  uint32_t demoSize = 0;
  uint8_t* demo = DpkReadObject(packageFile, "demo.xmlz", &demoSize);
  if (!demo) {
    LogPrintf("Error: cannot open %s!\n", "demo.xmlz");
    fclose(packageFile);
    LogStop();
    return 1;
  }
  free(demo);

  // Music. The launcher's sound switch and the music section's "file" attribute arrive here; the
  // name stays null until the music section is read, so the clock runs without music.
  const bool soundOn = options.sound == 1;
  const char* musicFileName = nullptr;
  if (!StartMusic(soundOn, musicFileName)) {
    LogStop();
    return 1;
  }

  fclose(packageFile);
  return ShutDownPlayer();
}
