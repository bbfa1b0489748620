#include "player/run.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdlib>
#include <cstring>

#include "engine/console.h"
#include "engine/curve.h"
#include "engine/frame.h"
#include "engine/id_pool.h"
#include "engine/timeline.h"
#include "player/document.h"
#include "player/frame_loop.h"
#include "player/gl_window.h"
#include "player/load_timeline.h"
#include "player/log.h"
#include "player/music.h"
#include "player/progress_frames.h"

namespace {

// The engine's and texture generator's console lines go where the player's own lines go.
void ConsoleLineToLog(const char* line) { LogLine(logFile, line); }

// A progress frame draws the loading document's timeline with the frame renderer.
uint32_t ProgressFrameRender(TimelineBlock* block, const DocumentPools* pools, uint32_t time,
                             uint32_t width, uint32_t height, float aspect, const GlCaps* caps) {
  return TimelineRenderFrame(block, pools->scenes, pools->materials, pools->lights, pools->texNodes,
                             pools->curves, pools->dynTextures, pools->meshes, pools->images,
                             pools->genmeshes, pools->textureRefs, pools->cubemaps, time, width,
                             height, aspect, caps);
}

// The scene, curve, material and light pools of a document, in the order they are destroyed.
void DocumentPoolsRelease(DocumentPools* pools) {
  IdPoolDestroy(pools->scenes);
  IdPoolDestroy(pools->curves);
  IdPoolDestroy(pools->materials);
  IdPoolDestroy(pools->lights);
  pools->scenes = pools->curves = pools->materials = pools->lights = nullptr;
}

// What every ending releases: both documents, and whatever of the timeline blocks and the demo
// document's released pools the run still holds.
void RunRelease(PlayerRun* run) {
  free(run->loadingBlock);
  run->loadingBlock = nullptr;
  free(run->demoBlock);
  run->demoBlock = nullptr;
  DocumentPoolsRelease(&run->demoPools);
  delete run->loadingDocument;
  delete run->demoDocument;
  run->loadingDocument = run->demoDocument = nullptr;
  run->musicFileName = nullptr;
}

// The end of a run that got past the launcher: "Bye!", the Windows log closed after it, the demo
// document's block and pools, SDL shut, the documents released.
int ShutDownPlayer(PlayerRun* run) {
  LogLine(logFile, "Bye!");
  LogStop();
  free(run->demoBlock);
  run->demoBlock = nullptr;
  DocumentPoolsRelease(&run->demoPools);
  SDL_Quit();
  RunRelease(run);
  return 0;
}

}  // namespace

RunEnding RunStartUp(PlayerRun* run) {
  LogStart();
  ConsoleSetSink(ConsoleLineToLog);
  LogPrintf("Quorvel Engine v0.%d\n", kEngineVersion);
  snprintf(run->caption, sizeof run->caption, "Quorvel Engine v0.%d", kEngineVersion);
  run->loadingDocument = new TiXmlDocument();
  run->demoDocument = new TiXmlDocument();
  run->loadingBlock = static_cast<TimelineBlock*>(malloc(sizeof(TimelineBlock)));
  run->demoBlock = static_cast<TimelineBlock*>(malloc(sizeof(TimelineBlock)));
  if (run->loadingBlock) TimelineBlockClear(run->loadingBlock);
  run->glCaps = {};
  run->glCaps.textureUnits = 2;
  return run->loadingBlock && run->demoBlock ? kRunGoesOn : kRunOutOfMemory;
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
  run->loadingDocumentFound =
      LoadDocument(run->loadingDocument, "loading.xmlz", &run->loadingPools, run->loadingBlock,
                   run->packageFile, &run->glCaps, &run->textureFormats, false);
  ProgressFrameTarget target = {run->loadingBlock, &run->loadingPools, run->width,
                                run->height,       run->aspect,        &run->loadingGlCaps};
  SetProgressFrameTarget(&target);
  progressFrameDraw = ProgressFrameRender;
  bool demoLoaded = LoadDocument(run->demoDocument, "demo.xmlz", &run->demoPools, run->demoBlock,
                                 run->packageFile, &run->glCaps, &run->textureFormats, true);
  SetProgressFrameTarget(nullptr);
  // Without a demo document there is no timeline to draw (its block was never cleared), and one
  // that does not inflate or parse would draw nothing sensible: end here.
  if (!demoLoaded) {
    LogPrintf("Error: cannot open %s!\n", "demo.xmlz");
    return kRunNoDemoDocument;
  }
  if (run->options.sound == 1) run->musicFileName = LoadMusicSection(run->demoDocument);
  return kRunGoesOn;
}

RunEnding RunMusic(PlayerRun* run) {
  return StartMusic(run->options.sound == 1, run->musicFileName) ? kRunGoesOn : kRunAudioFailed;
}

void ReleaseLoadingDocument(PlayerRun* run) {
  free(run->loadingBlock);
  run->loadingBlock = nullptr;
  if (run->loadingDocumentFound) DocumentPoolsRelease(&run->loadingPools);
}

RunEnding RunPlayback(PlayerRun* run) {
  const DemoLoopTarget target = {run->demoBlock, &run->demoPools, run->width,
                                 run->height,    run->aspect,     &run->glCaps};
  return RunDemoLoop(&target, &run->frameCount) == kDemoLoopEscape ? kRunEscaped : kRunDemoEnded;
}

int PlayerRunEnd(PlayerRun* run, RunEnding ending) {
  if (run->packageFile) {
    fclose(run->packageFile);
    run->packageFile = nullptr;
  }
  switch (ending) {
    case kRunDemoEnded:
      // The rate of playback time: frames over the clock's last value, not wall-clock time.
      WriteBenchmarkResult(run->frameCount, playbackClock.timeMs);
      return ShutDownPlayer(run);
    case kRunGoesOn:
    case kRunEscaped:
      return ShutDownPlayer(run);
    case kRunLauncherClosed:
      SDL_Quit();
      LogStop();
      RunRelease(run);
      return 0;
    case kRunNoGlWindow:
      LogStop();
      RunRelease(run);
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
  RunRelease(run);
  return 1;
}

int PlayerRunMain(int argc, char** argv) {
  PlayerRun run = {};
  RunEnding ending = RunStartUp(&run);
  if (ending == kRunGoesOn) ending = RunLauncherPhase(&run);
  if (ending == kRunGoesOn) ending = FindPackage(&run);
  if (ending == kRunGoesOn) ending = RunEngineStartUp(&run);
  if (ending == kRunGoesOn) ending = RunGlStartUp(&run, argc, argv);
  if (ending == kRunGoesOn) ending = RunDocuments(&run);
  if (ending == kRunGoesOn) ending = RunMusic(&run);
  if (ending == kRunGoesOn) ReleaseLoadingDocument(&run);
  if (ending == kRunGoesOn) ending = RunPlayback(&run);
  return PlayerRunEnd(&run, ending);
}
