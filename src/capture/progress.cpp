/*
 * Draws the progress line on the chosen stream. ProgressStart records whether the stream is a
 * terminal, which then decides every later draw: redraws over the same line at most every 100 ms,
 * or a new line each time another tenth of the total is reached. ProgressWrite builds the text and
 * pads it to cover the previous draw.
 */
#include "capture/progress.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

void ProgressWrite(CaptureProgress* progress, uint32_t framesDone, const char* end) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - progress->start).count();
  // Example: 300 frames in 10 s gives 30 fps; with 900 total, 600 frames are left, so 20 s, shown
  // as "0:20 left".
  const double fps = seconds > 0 ? framesDone / seconds : 0.0;
  const uint32_t left = progress->total > framesDone ? progress->total - framesDone : 0;
  const unsigned secondsLeft = fps > 0 ? static_cast<unsigned>(left / fps + 0.5) : 0;
  const int length = fprintf(
      progress->stream, "qvcapture: frame %u of %u (%u%%), %.1f fps, %u:%02u left", framesDone,
      progress->total,
      progress->total ? static_cast<unsigned>(uint64_t(framesDone) * 100 / progress->total) : 100u,
      fps, secondsLeft / 60, secondsLeft % 60);
  // A redraw is written over the line before, which may have been longer (9.9 fps after 10.0,
  // 9:59 left after 10:00): spaces cover what it would leave behind.
  const int cover = progress->terminal ? progress->shownLength - length : 0;
  // "%*s" prints `cover` spaces before the carriage return or newline.
  fprintf(progress->stream, "%*s%s", cover > 0 ? cover : 0, "", end);
  progress->shownLength = length;
  fflush(progress->stream);
}

}  // namespace

void ProgressStart(CaptureProgress* progress, FILE* stream, uint32_t total) {
  progress->stream = stream;
  progress->terminal = isatty(fileno(stream)) != 0;
  progress->total = total;
  progress->tenthsShown = 0;
  progress->shownLength = 0;
  progress->start = progress->lastDrawn = std::chrono::steady_clock::now();
}

void ProgressFrame(CaptureProgress* progress, uint32_t framesDone) {
  // Growing the total keeps the percentage at or below 100 and the time left at zero.
  if (framesDone > progress->total) progress->total = framesDone;
  if (progress->terminal) {
    // A few redraws a second are enough for a person, and cost nothing at high frame rates.
    const auto now = std::chrono::steady_clock::now();
    // The last frame is always drawn, so the final count shows.
    if (now - progress->lastDrawn < std::chrono::milliseconds(100) &&
        framesDone != progress->total) {
      return;
    }
    progress->lastDrawn = now;
    ProgressWrite(progress, framesDone, "\r");
    return;
  }
  // Example: 50 of 250 frames gives 2 tenths. A zero total counts as 10 tenths, so one line is
  // written.
  const uint32_t tenths =
      progress->total ? static_cast<uint32_t>(uint64_t(framesDone) * 10 / progress->total) : 10;
  if (tenths > progress->tenthsShown) {
    progress->tenthsShown = tenths;
    ProgressWrite(progress, framesDone, "\n");
  }
}

void ProgressEnd(CaptureProgress* progress, uint32_t framesDone) {
  // Plain lines already end in a newline.
  if (progress->terminal) ProgressWrite(progress, framesDone, "\n");
}
