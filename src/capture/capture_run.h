// One capture, phase by phase: the command line, the private X server, the player's own start-up,
// package search and documents, the music opened as the player opens it, then the player's frame
// loop on a clock of fixed steps, each frame read back and handed to the output writer, and at the
// end the music's span. main calls CaptureMain once.
//
// Exit statuses: 0 done; 1 no package, no window of the size, the output cannot be written, or
// nothing to capture; 2 a bad command line; 129, 130 and 143 stopped by SIGHUP, SIGINT and
// SIGTERM after the current frame, with the output finished for the frames done (a signal that was
// ignored when the capture started stays ignored). Main thread only (the writer runs its own
// thread).
#pragma once

#include <cstdint>

#include "capture/capture_options.h"
#include "player/run.h"

// The time of frame `index` of a capture from `fromMs` at `fps`: from + index × 1000 / fps
// milliseconds, rounded down.
uint32_t CaptureFrameTimeMs(uint32_t fromMs, uint32_t fps, uint32_t index);

// The player's own start-up after the package search, up to the fixed OpenGL state, with the
// launcher's choices taken from the options: a window of the picture's size, not full screen,
// without sound (the capture decodes the music itself), its colour buffer with an alpha channel
// where the driver has one. `program` is argv[0].
RunEnding CaptureStartPlayer(PlayerRun* run, const CaptureOptions& options, char* program);

// Runs a whole capture and returns the exit status.
int CaptureMain(int argc, char** argv);
