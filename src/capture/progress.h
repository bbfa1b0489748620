// The capture's progress line on standard error: frames done of the total, the capture's speed and
// the time left. On a terminal the line is redrawn in place after every frame; otherwise (a log, a
// pipe) a plain line is written at every tenth of the total, so logs stay short. The capture run
// calls ProgressFrame after each frame and ProgressEnd once. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

struct CaptureProgress {
  FILE* stream;
  bool terminal;         // redraw in place
  uint32_t total;        // frames expected; grows when the demo runs longer than expected
  uint32_t tenthsShown;  // tenths of the total already written as plain lines
  int shownLength;       // the characters of the line on the terminal, for the next to cover
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDrawn;
};

void ProgressStart(CaptureProgress* progress, FILE* stream, uint32_t total);
void ProgressFrame(CaptureProgress* progress, uint32_t framesDone);
// Finishes the line on a terminal.
void ProgressEnd(CaptureProgress* progress, uint32_t framesDone);
