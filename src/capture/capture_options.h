// The command line of qvcapture: what to render and where to write it. The capture's entry parses
// it once with CaptureParseOptions; nothing else reads argv.
#pragma once

#include <cstdint>
#include <string>

#include "capture/frame_writer.h"

// No --to: the capture runs to the demo's natural end.
constexpr uint32_t kCaptureToEnd = UINT32_MAX;

struct CaptureOptions {
  uint32_t width;  // --size WxH, default 1920x1080
  uint32_t height;
  uint32_t aspectRow;    // row of the launcher's AspectRatios; default the nearest to width/height
  uint32_t fps;          // --fps, 1 to 100, default 60
  uint32_t fromMs;       // --from, in milliseconds
  uint32_t toMs;         // --to, in milliseconds, or kCaptureToEnd
  int32_t antialiasing;  // +1 on, -1 off (--no-antialiasing), as the launcher's switches
  int32_t useVbo;        // +1 on, -1 off (--no-vbo)
  std::string output;
  CaptureOutputKind outputKind;
};

enum CaptureParseResult : uint8_t {
  kCaptureParsed,
  kCaptureHelp,      // --help: the usage text goes to standard output, status 0
  kCaptureBadUsage,  // *error says what is wrong; the usage line follows it, status 2
};

// Reads argv[1..argc-1] into *options. Sizes are 1 to 32767 pixels each way (whether a window of
// that size can be made is known only when it is opened); --from and --to are seconds with up to
// three decimals, and --to must be after --from. OUTPUT "-" (standard output) and a name whose
// extension is a picture, sound or video kind other than the three written (.jpg, .webm, .wav, ...)
// are refused, and so is a path through a name that captures keep for their own files
// (".qvcapture.lock", ".NAME.mp4.lock", ...).
CaptureParseResult CaptureParseOptions(int argc, char** argv, CaptureOptions* options,
                                       std::string* error);

// The kind of output a name asks for: ".png", ".mp4" and ".mkv" in any case name a file, anything
// else a directory (CaptureParseOptions refuses the names of other picture, sound and video files
// before this is asked).
CaptureOutputKind CaptureOutputKindOf(const std::string& path);

// The one-line usage, and the whole --help text.
extern const char kCaptureUsageLine[];
extern const char kCaptureHelpText[];
