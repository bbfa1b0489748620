#include "capture/capture_run.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/capture_audio.h"
#include "capture/capture_options.h"
#include "capture/frame_writer.h"
#include "capture/progress.h"
#include "capture/readback.h"
#include "capture/standard_streams.h"
#include "capture/x_server.h"
#include "engine/timeline.h"
#include "player/frame_loop.h"
#include "player/load_timeline.h"
#include "player/music.h"
#include "player/run.h"

namespace {

// The signal that asked the capture to stop, 0 while none did.
volatile sig_atomic_t stopSignal = 0;

void CaptureStopHandler(int signal) { stopSignal = signal; }

// A signal that was ignored when the capture started stays ignored, as in the usual tools: under
// nohup a closed terminal does not stop it, nor SIGINT a script's background job.
void CaptureSignalCatch(int signal) {
#ifdef _WIN32
  if (::signal(signal, CaptureStopHandler) == SIG_IGN) ::signal(signal, SIG_IGN);
#else
  struct sigaction current;
  if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = CaptureStopHandler;
  sigemptyset(&action.sa_mask);
  // Calls go on after the handler: every wait that a stop must cut short looks at the request.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
#endif
}

// Installed before SDL starts, which then leaves SIGINT and SIGTERM to us instead of turning them
// into a quit event that would end the process in the middle of the output. A closed terminal
// (SIGHUP) stops the capture as SIGTERM does, so the output ends whole and nothing hidden stays. A
// write to an ffmpeg that died, or past the largest file the process may write (ulimit -f), must
// fail as a full disk does, not kill the capture with its staging directory left behind.
void CaptureSignalsInstall() {
  CaptureSignalCatch(SIGINT);
  CaptureSignalCatch(SIGTERM);
#ifndef _WIN32
  CaptureSignalCatch(SIGHUP);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#endif
}

// The state of the frame loop's clock.
struct CaptureClock {
  const CaptureOptions* options;
  FrameWriter* writer;
  FrameReadback readback;
  CaptureProgress progress;
  uint32_t framesDrawn;
  bool writerFailed;
};

uint8_t* CaptureWriterSlot(void* user) {
  CaptureClock* clock = static_cast<CaptureClock*>(user);
  uint8_t* slot = clock->writerFailed ? nullptr : FrameWriterSlot(clock->writer);
  if (!slot) clock->writerFailed = true;
  return slot;
}

bool CaptureWriterCommit(void* user) {
  CaptureClock* clock = static_cast<CaptureClock*>(user);
  if (!FrameWriterCommit(clock->writer)) clock->writerFailed = true;
  return !clock->writerFailed;
}

bool CaptureFrameDrawn(void* user, uint32_t) {
  CaptureClock* clock = static_cast<CaptureClock*>(user);
  ++clock->framesDrawn;
  const bool goesOn =
      FrameReadbackFrame(&clock->readback, {CaptureWriterSlot, CaptureWriterCommit, clock});
  ProgressFrame(&clock->progress, clock->framesDrawn);
  const CaptureOptions& options = *clock->options;
  if (!goesOn || stopSignal != 0 || options.outputKind == kOutputPng) return false;
  const uint32_t next = CaptureFrameTimeMs(options.fromMs, options.fps, clock->framesDrawn);
  return options.toMs == kCaptureToEnd || next < options.toMs;
}

uint32_t CaptureNextTimeMs(void* user) {
  const CaptureClock* clock = static_cast<const CaptureClock*>(user);
  return CaptureFrameTimeMs(clock->options->fromMs, clock->options->fps, clock->framesDrawn);
}

// The frames the capture will take, for the progress line: up to --to, or up to the end of the
// timeline's last item (a demo may end sooner, at its first frame without a scene).
uint32_t CaptureExpectedFrames(const CaptureOptions& options, const TimelineBlock* block) {
  uint64_t endMs = 0;
  for (uint32_t track = 0; track < kTimelineTracks; ++track) {
    const uint32_t items = block->itemCount[track];
    if (items > 0 && items <= kTimelineTrackItems) {
      const uint64_t end = uint64_t(block->itemEnd[track][items - 1]) * 10 + 10;
      if (end > endMs) endMs = end;
    }
  }
  if (options.toMs != kCaptureToEnd && options.toMs < endMs) endMs = options.toMs;
  if (options.outputKind == kOutputPng) return 1;
  if (endMs <= options.fromMs) return 1;
  return static_cast<uint32_t>(((endMs - options.fromMs) * options.fps + 999) / 1000);
}

const char* SignalName(int signal) {
#ifdef SIGHUP
  if (signal == SIGHUP) return "SIGHUP";
#endif
  return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

const char* FramesWord(uint32_t frames) { return frames == 1 ? "frame" : "frames"; }

void PrintSeconds(FILE* stream, uint32_t ms) { fprintf(stream, "%u.%03u s", ms / 1000, ms % 1000); }

// The window must be as large as the picture: a driver whose viewport is smaller would draw only
// part of each frame.
bool CaptureWindowFits(uint32_t width, uint32_t height) {
  GLint dims[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
  const SDL_Surface* screen = SDL_GetVideoSurface();
  return screen && uint32_t(screen->w) == width && uint32_t(screen->h) == height &&
         width <= uint32_t(dims[0]) && height <= uint32_t(dims[1]);
}

// Opens the demo's music as the player does. Returns whether there is a sound track; when there is
// none, one line says why (OpenMusic has written its own line for a file it could not use).
bool CaptureOpenMusic(const PlayerRun& run) {
  const char* name = LoadMusicSection(run.demoDocument);
  if (!name) {
    fprintf(stderr, "qvcapture: no sound track: the demo names no music file\n");
    return false;
  }
  if (!OpenMusic(name)) {
    fprintf(stderr, "qvcapture: no sound track: the music file %s cannot be used\n", name);
    return false;
  }
  return true;
}

int CaptureStoppedBeforeTheFirstFrame() {
  fprintf(stderr, "qvcapture: stopped by %s before the first frame; nothing written\n",
          SignalName(stopSignal));
  return 128 + stopSignal;
}

int CaptureFail(PlayerRun* run, FrameWriter* writer, XServer* server, RunEnding ending,
                const std::string& message) {
  if (writer) FrameWriterAbandon(writer);
  if (!message.empty()) fprintf(stderr, "qvcapture: %s\n", message.c_str());
  PlayerRunEnd(run, ending);
  XServerStop(server);
  return 1;
}

}  // namespace

uint32_t CaptureFrameTimeMs(uint32_t fromMs, uint32_t fps, uint32_t index) {
  return static_cast<uint32_t>(fromMs + uint64_t(index) * 1000 / fps);
}

RunEnding CaptureStartPlayer(PlayerRun* run, const CaptureOptions& options, char* program) {
  run->options = {0, options.aspectRow, -1, options.antialiasing, -1, options.useVbo};
  run->width = options.width;
  run->height = options.height;
  run->aspect = AspectRatios[options.aspectRow].value;
  RunEnding ending = RunEngineStartUp(run);
  if (ending != kRunGoesOn) return ending;
  // Only the program's name: the player's "-forcepbo" switch is not the capture's.
  char* argv[] = {program, nullptr};
  // The launcher starts SDL's video in the player; the window's attributes need it started. The
  // colour buffer gets an alpha channel, so that it reads back as a plain copy (see readback.h);
  // nothing the engine draws blends with the buffer's alpha or copies it, so the colours are the
  // player's. A driver without such a buffer gets the player's own.
  for (int alphaBits : {8, 0}) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0) return kRunNoGlWindow;
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alphaBits);
    ending = RunGlStartUp(run, 1, argv);
    if (ending != kRunNoGlWindow) break;
  }
  return ending;
}

int CaptureMain(int argc, char** argv) {
  // First, before anything opens a descriptor (see standard_streams.h).
  StandardStreams streams;
  if (!StandardStreamsOpen(&streams)) {
    fprintf(stderr, "qvcapture: cannot open /dev/null in place of a closed standard stream\n");
    return 1;
  }
  CaptureOptions options;
  std::string error;
  switch (CaptureParseOptions(argc, argv, &options, &error)) {
    case kCaptureHelp:
      // A help text that cannot be written (a full disk, a closed pipe) is an error, as in the
      // usual command-line tools; so is one whose standard output was closed, though /dev/null
      // now takes the writes.
      if (streams.wasClosed[1]) errno = EBADF;
      if (streams.wasClosed[1] || fputs(kCaptureHelpText, stdout) < 0 || fflush(stdout) != 0 ||
          ferror(stdout)) {
        fprintf(stderr, "qvcapture: cannot write the help to standard output: %s\n",
                strerror(errno));
        return 1;
      }
      return 0;
    case kCaptureBadUsage:
      fprintf(stderr, "qvcapture: %s\n%s\n", error.c_str(), kCaptureUsageLine);
      return 2;
    case kCaptureParsed:
      break;
  }
  CaptureSignalsInstall();

  PlayerRun run = {};
  XServer server = {0, ""};
  FrameWriter* writer = nullptr;
  RunEnding ending = RunStartUp(&run);
  if (ending == kRunGoesOn) ending = FindPackage(&run);
  if (ending != kRunGoesOn) return CaptureFail(&run, writer, &server, ending, "");

  const FrameWriterSettings settings = {options.outputKind, options.output, options.width,
                                        options.height,     options.fps,    &stopSignal};
  writer = FrameWriterOpen(settings, &error);
  if (!writer) return CaptureFail(&run, writer, &server, kRunNoPackage, error);
  switch (XServerStart(&server, options.width, options.height, &stopSignal, &error)) {
    case kXServerStarted:
      break;
    case kXServerFailed:
      return CaptureFail(&run, writer, &server, kRunNoPackage, error);
    case kXServerStopped:
      CaptureFail(&run, writer, &server, kRunNoPackage, "");
      return CaptureStoppedBeforeTheFirstFrame();
  }
  ending = CaptureStartPlayer(&run, options, argv[0]);
  if (ending == kRunGoesOn && !CaptureWindowFits(options.width, options.height)) {
    ending = kRunNoGlCaps;
  }
  if (ending != kRunGoesOn) {
    return CaptureFail(&run, writer, &server, ending,
                       "cannot make a window of " + std::to_string(options.width) + "x" +
                           std::to_string(options.height) + " to draw in");
  }
  ending = RunDocuments(&run);
  if (ending != kRunGoesOn) return CaptureFail(&run, writer, &server, ending, "");
  const bool hasMusic = options.outputKind != kOutputPng && CaptureOpenMusic(run);
  ReleaseLoadingDocument(&run);

  CaptureClock clock = {&options, writer, {}, {}, 0, false};
  if (stopSignal == 0) {
    FrameReadbackStart(&clock.readback, options.width, options.height,
                       FrameReadbackWantsPackBuffers());
    ProgressStart(&clock.progress, stderr, CaptureExpectedFrames(options, run.demoBlock));
    // The frames are read before they would be shown; a swap would only copy each to a screen
    // no one sees.
    const DemoLoopClock loopClock = {CaptureFrameDrawn, CaptureNextTimeMs, &clock, false};
    const DemoLoopTarget target = {run.demoBlock, &run.demoPools, run.width,
                                   run.height,    run.aspect,     &run.glCaps};
    playbackClock.timeMs = options.fromMs;
    RunDemoLoop(&target, &run.frameCount, &loopClock);
    FrameReadbackFlush(&clock.readback, {CaptureWriterSlot, CaptureWriterCommit, &clock});
    ProgressEnd(&clock.progress, clock.framesDrawn);
  }
  const uint32_t frames = FrameWriterFrames(writer);
  if (frames == 0 && !clock.writerFailed) {
    if (stopSignal != 0) {
      FrameWriterAbandon(writer);
      writer = nullptr;
    } else {
      fprintf(stderr, "qvcapture: nothing to capture: the demo draws no scene at ");
      PrintSeconds(stderr, options.fromMs);
      fputc('\n', stderr);
      return CaptureFail(&run, writer, &server, kRunEscaped, "");
    }
  }

  PlayerRunEnd(&run, kRunEscaped);
  XServerStop(&server);
  bool written = true;
  if (writer) {
    MusicSpanReader reader;
    MusicSpan music = {0, nullptr, nullptr};
    if (hasMusic) {
      MusicSpanReaderStart(&reader, MusicSpanFirstSample(options.fromMs));
      music = {MusicSpanSampleFrames(frames, options.fps), MusicSpanReaderRead, &reader};
    }
    written = FrameWriterFinish(writer, music, &error);
    if (!written) fprintf(stderr, "qvcapture: %s\n", error.c_str());
  }
  if (!written && stopSignal != 0) {
    fprintf(stderr, "qvcapture: stopped by %s; %s is as it was\n", SignalName(stopSignal),
            options.output.c_str());
    return 128 + stopSignal;
  }
  if (!written) return 1;
  if (!writer) return CaptureStoppedBeforeTheFirstFrame();
  const uint32_t lastMs = CaptureFrameTimeMs(options.fromMs, options.fps, frames - 1);
  if (stopSignal != 0) {
    fprintf(stderr, "qvcapture: stopped by %s after %u %s; %s holds them\n", SignalName(stopSignal),
            frames, FramesWord(frames), options.output.c_str());
    return 128 + stopSignal;
  }
  fprintf(stderr, "qvcapture: %u %s from ", frames, FramesWord(frames));
  PrintSeconds(stderr, options.fromMs);
  fprintf(stderr, " to ");
  PrintSeconds(stderr, lastMs);
  fprintf(stderr, " written to %s\n", options.output.c_str());
  return 0;
}
