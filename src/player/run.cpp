#include "player/run.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "engine/console.h"
#include "engine/curve.h"
#include "package/dpk_reader.h"
#include "player/gl_window.h"
#include "player/log.h"
#include "player/music.h"

namespace {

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

void RunStartUp(PlayerRun* run) {
  LogStart();
  ConsoleSetSink(ConsoleLineToLog);
  LogPrintf("Quorvel Engine v0.%d\n", kEngineVersion);
  snprintf(run->caption, sizeof run->caption, "Quorvel Engine v0.%d", kEngineVersion);
  run->glCaps = {};
  run->glCaps.textureUnits = 2;
}

RunEnding RunLauncherPhase(PlayerRun* run) {
  switch (RunLauncher(run->caption, &run->options)) {
    case kLauncherStart:
      break;
    case kLauncherClosed:
      return kRunLauncherClosed;
    case kLauncherFailed:
      return kRunLauncherFailed;
  }
  run->width = ResolutionTable[run->options.resolutionRow].width;
  run->height = ResolutionTable[run->options.resolutionRow].height;
  run->aspect = AspectRatios[run->options.aspectRow].value;
  return kRunGoesOn;
}

RunEnding FindPackage(PlayerRun* run) {
  DIR* listing = opendir(".");
  if (listing) {
    while (dirent* entry = readdir(listing)) {
      size_t length = strlen(entry->d_name);
      if (length < 3 || memcmp(entry->d_name + length - 3, "dpk", 3) != 0) continue;
      LogPrintf("Found %s.\n", entry->d_name);
      run->packageFile = fopen(entry->d_name, "rb");
      // A matching entry that is a directory, or that we may not read, cannot serve the object
      // reader: say so rather than read through a null or unusable stream.
      struct stat info;
      if (run->packageFile &&
          (fstat(fileno(run->packageFile), &info) != 0 || S_ISDIR(info.st_mode))) {
        fclose(run->packageFile);
        run->packageFile = nullptr;
      }
      if (!run->packageFile) LogPrintf("Error: cannot open %s!\n", entry->d_name);
      closedir(listing);
      return run->packageFile ? kRunGoesOn : kRunNoPackage;
    }
    closedir(listing);
  }
  LogLine(logFile, "Sux... no dpk file.");
  return kRunNoPackage;
}

RunEnding RunEngineStartUp(PlayerRun*) {
  LogLine(logFile, "Starting the demo.");
  return InitCosTable() ? kRunGoesOn : kRunOutOfMemory;
}

RunEnding RunGlStartUp(PlayerRun* run, int argc, char** argv) {
  if (!OpenGlWindow(run->width, run->height, run->options.fullScreen, run->options.antialiasing,
                    run->options.sound))
    return kRunNoGlWindow;
  if (!DetectGlCaps(&run->glCaps, run->options.useVbo, argc, argv)) return kRunNoGlCaps;
  BuildTextureFormatTable(&run->textureFormats);
  run->loadingGlCaps = GlCapsLoadingCopy(run->glCaps);
  SetFixedGlState(run->options.fullScreen);
  return kRunGoesOn;
}

RunEnding RunDocuments(PlayerRun* run) {
  // Without "demo.xmlz" there is no timeline to draw: end here rather than play from nothing.
  uint32_t demoSize = 0;
  uint8_t* demo = DpkReadObject(run->packageFile, "demo.xmlz", &demoSize);
  if (!demo) {
    LogPrintf("Error: cannot open %s!\n", "demo.xmlz");
    return kRunNoDemoDocument;
  }
  free(demo);
  return kRunGoesOn;
}

RunEnding RunMusic(PlayerRun* run) {
  // The launcher's sound switch and the music section's "file" attribute arrive here; the name
  // stays null until the music section is read, so the clock runs without music.
  const bool soundOn = run->options.sound == 1;
  const char* musicFileName = nullptr;
  return StartMusic(soundOn, musicFileName) ? kRunGoesOn : kRunAudioFailed;
}

int PlayerRunEnd(PlayerRun* run, RunEnding ending) {
  if (run->packageFile) {
    fclose(run->packageFile);
    run->packageFile = nullptr;
  }
  switch (ending) {
    case kRunGoesOn:
    case kRunPlayed:
      return ShutDownPlayer();
    case kRunLauncherClosed:
      SDL_Quit();
      LogStop();
      return 0;
    case kRunNoGlWindow:
      LogStop();
      return 0;
    case kRunLauncherFailed:
    case kRunNoPackage:
    case kRunOutOfMemory:
    case kRunNoGlCaps:
    case kRunNoDemoDocument:
    case kRunAudioFailed:
      break;
  }
  LogStop();
  return 1;
}

int PlayerRunMain(int argc, char** argv) {
  PlayerRun run = {};
  RunStartUp(&run);
  RunEnding ending = RunLauncherPhase(&run);
  if (ending == kRunGoesOn) ending = FindPackage(&run);
  if (ending == kRunGoesOn) ending = RunEngineStartUp(&run);
  if (ending == kRunGoesOn) ending = RunGlStartUp(&run, argc, argv);
  if (ending == kRunGoesOn) ending = RunDocuments(&run);
  if (ending == kRunGoesOn) ending = RunMusic(&run);
  if (ending == kRunGoesOn) ending = kRunPlayed;
  return PlayerRunEnd(&run, ending);
}
