/*
 * Turns qvcapture's command line into CaptureOptions. Defaults are set first; then each argument
 * is either an option, whose value is parsed by ParseCount, ParseSeconds, ParseSize or
 * ParseAspect, or the single OUTPUT. After the loop, the output name is checked against "-",
 * refused extensions and the names FrameWriterPathHasOwnName reserves, and --to is checked against
 * --from. A missing --aspect then falls back to the ratio nearest W/H, and the output kind is
 * taken from the extension. Every failure puts a message in *error and returns kCaptureBadUsage.
 */
#include "capture/capture_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "player/launcher.h"

// The one-line form of the usage; the full text follows.
const char kCaptureUsageLine[] =
    "usage: qvcapture [--size WxH] [--aspect 4:3|16:9|16:10] [--fps N] [--from SECONDS] "
    "[--to SECONDS] [--no-antialiasing] [--no-vbo] [--] OUTPUT";

const char kCaptureHelpText[] =
    "usage: qvcapture [OPTIONS] OUTPUT\n"
    "\n"
    "Renders the demo of the package in the current directory offline, frame by frame at fixed\n"
    "times, with its music, whatever this machine's speed.\n"
    "\n"
    "OUTPUT:\n"
    "  DIRECTORY         frame-000000.png, frame-000001.png, ... and music.wav\n"
    "  NAME.png          the one frame at --from\n"
    "  NAME.mp4          a video: H.264 (yuv420p) with AAC sound, made by ffmpeg\n"
    "  NAME.mkv          a lossless video: FFV1 with FLAC sound, made by ffmpeg\n"
    "  The extensions are taken in any case (NAME.MP4). Other picture, sound and video\n"
    "  extensions (.jpg, .webm, .wav, ...) and \"-\" are refused; any other name is a directory.\n"
    "\n"
    "Options:\n"
    "  --size WxH        the picture's size in pixels (default 1920x1080)\n"
    "  --aspect A        4:3, 16:9 or 16:10 (default: the nearest to W/H)\n"
    "  --fps N           frames per second, 1 to 100 (default 60)\n"
    "  --from SECONDS    the time of the first frame (default 0)\n"
    "  --to SECONDS      stop before this time (default: the demo's end)\n"
    "  --no-antialiasing draw without multisampling\n"
    "  --no-vbo          draw without vertex buffer objects\n"
    "  --help            this text\n"
    "  --                the end of the options: OUTPUT may start with \"-\"\n"
    "\n"
    "Frame i is drawn at FROM + i * 1000 / FPS milliseconds. On Linux the frames are drawn on a\n"
    "private virtual X server (Xvfb) of the picture's size. Ctrl-C stops after the current\n"
    "frame and finishes the output with the frames done.\n";

namespace {

// A whole decimal number of at most `maxValue`, digits only.
bool ParseCount(const char* text, uint32_t maxValue, uint32_t* value) {
  // An empty value is refused. n is checked after every digit, so a long string stops before it
  // can overflow; leading zeros pass: "0100" is 100.
  if (!*text) return false;
  uint64_t n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    n = n * 10 + uint64_t(*c - '0');
    if (n > maxValue) return false;
  }
  *value = static_cast<uint32_t>(n);
  return true;
}

// Seconds as digits with an optional point and up to three decimals, into milliseconds; parsed as
// text so that 2.1 is exactly 2100 ms.
bool ParseSeconds(const char* text, uint32_t* ms) {
  uint64_t whole = 0;
  const char* c = text;
  // The value must start with a digit or a point, so "" and "-1" are refused.
  if (!(*c >= '0' && *c <= '9') && *c != '.') return false;
  for (; *c >= '0' && *c <= '9'; ++c) {
    whole = whole * 10 + uint64_t(*c - '0');
    // 4,000,000 s × 1000 + 999 = 4,000,000,999 ms, which still fits in a uint32.
    if (whole > 4000000) return false;
  }
  uint64_t fraction = 0;
  int decimals = 0;
  if (*c == '.') {
    for (++c; *c >= '0' && *c <= '9'; ++c) {
      // A fourth decimal is refused: "1.2345" fails.
      if (++decimals > 3) return false;
      fraction = fraction * 10 + uint64_t(*c - '0');
    }
    // A point needs digits on at least one side: "5." is 5,000 ms and ".5" is 500 ms.
    if (decimals == 0 && c - text == 1) return false;  // a lone "."
  }
  if (*c) return false;
  // Scaled to thousandths: "2.1" has fraction 1 with one decimal, so 100, giving 2,100 ms.
  for (; decimals < 3; ++decimals) fraction *= 10;
  *ms = static_cast<uint32_t>(whole * 1000 + fraction);
  return true;
}

bool ParseSize(const char* text, uint32_t* width, uint32_t* height) {
  // Split at the first lower-case x: "1920x1080" gives "1920" and "1080"; "x1080" leaves an empty
  // width, and "1920x1080x2" leaves a height that is not a number.
  const char* x = strchr(text, 'x');
  if (!x) return false;
  std::string w(text, x);
  // Each side is 1 to 32,767.
  return ParseCount(w.c_str(), 32767, width) && ParseCount(x + 1, 32767, height) && *width > 0 &&
         *height > 0;
}

bool ParseAspect(const char* text, uint32_t* row) {
  // A name's index is the aspect row, so this list must keep the order of AspectRatios.
  static const char* const kNames[kAspectRatioCount] = {"4:3", "16:9", "16:10"};
  for (uint32_t i = 0; i < uint32_t(kAspectRatioCount); ++i) {
    if (strcmp(text, kNames[i]) == 0) {
      *row = i;
      return true;
    }
  }
  return false;
}

// The text after the name's last dot, in lower case; empty when there is no dot. A dot in a
// directory on the way ("run.d/frames") leaves a separator in it, which no kind has.
std::string OutputExtension(const std::string& path) {
  // Only the last dot counts: "clip.tar.MP4" gives "mp4".
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = path.substr(dot + 1);
  // ASCII only, whatever the locale: a Turkish one would lower "I" to a dotless i.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return extension;
}

// A picture, sound or video file that qvcapture does not write. Taken as a directory, such a name
// would silently become a directory of PNG frames where the user asked for a file.
bool OutputNameRefused(const std::string& path) {
  // Compared with the extension already lowered, so "CLIP.JPG" is refused too.
  static const char* const kRefused[] = {
      // pictures
      "jpg", "jpeg", "jpe", "jfif", "gif", "bmp", "tif", "tiff", "webp", "tga", "qoi", "ppm", "pgm",
      "pbm", "pnm", "pam", "apng", "avif", "heic", "heif", "jxl", "jp2", "exr", "hdr", "dds", "ico",
      "svg", "psd",
      // sound
      "wav", "mp3", "ogg", "oga", "flac", "aac", "m4a", "opus", "wma", "aif", "aiff", "mka", "ac3",
      // video
      "webm", "avi", "mov", "m4v", "mpg", "mpeg", "wmv", "flv", "f4v", "ts", "mts", "m2ts", "3gp",
      "ogv", "mxf", "vob", "y4m"};
  const std::string extension = OutputExtension(path);
  for (const char* refused : kRefused) {
    if (extension == refused) return true;
  }
  return false;
}

uint32_t NearestAspectRow(uint32_t width, uint32_t height) {
  // 1920 × 1080 gives 1.778. The strict "<" keeps the lower row when two ratios are equally near.
  const double ratio = double(width) / double(height);
  uint32_t best = 0;
  for (uint32_t i = 1; i < uint32_t(kAspectRatioCount); ++i) {
    if (std::fabs(AspectRatios[i].value - ratio) < std::fabs(AspectRatios[best].value - ratio)) {
      best = i;
    }
  }
  return best;
}

}  // namespace

CaptureOutputKind CaptureOutputKindOf(const std::string& path) {
  const std::string extension = OutputExtension(path);
  // Any other extension, or none, as in "frames" or "frames.d", makes a directory.
  if (extension == "png") return kOutputPng;
  if (extension == "mp4") return kOutputMp4;
  if (extension == "mkv") return kOutputMkv;
  return kOutputDirectory;
}

CaptureParseResult CaptureParseOptions(int argc, char** argv, CaptureOptions* options,
                                       std::string* error) {
  *options = CaptureOptions{1920, 1080, 0, 60, 0, kCaptureToEnd, 1, 1, "", kOutputDirectory};
  bool aspectGiven = false;
  bool outputGiven = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // "--" ends the options: every argument after it is OUTPUT, one that starts with "-" too.
    const bool isOption = !optionsEnded && arg[0] == '-' && arg[1] != '\0';
    if (isOption && strcmp(arg, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (isOption) {
      // Help returns at once, so the arguments after it are not checked; those before it have
      // already been.
      if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return kCaptureHelp;
      if (strcmp(arg, "--no-antialiasing") == 0) {
        options->antialiasing = -1;
        continue;
      }
      if (strcmp(arg, "--no-vbo") == 0) {
        options->useVbo = -1;
        continue;
      }
      const bool takesValue = strcmp(arg, "--size") == 0 || strcmp(arg, "--aspect") == 0 ||
                              strcmp(arg, "--fps") == 0 || strcmp(arg, "--from") == 0 ||
                              strcmp(arg, "--to") == 0;
      if (takesValue) {
        // A value-taking option as the last argument fails: "--fps" alone gives "--fps needs a
        // value". The next argument is taken as the value even when it starts with "-".
        if (i + 1 >= argc) {
          *error = std::string(arg) + " needs a value";
          return kCaptureBadUsage;
        }
        const char* value = argv[++i];
        bool ok = false;
        if (strcmp(arg, "--size") == 0) {
          ok = ParseSize(value, &options->width, &options->height);
        } else if (strcmp(arg, "--aspect") == 0) {
          // aspectGiven is set only when the name parses, and a bad name returns just below
          // anyway.
          ok = aspectGiven = ParseAspect(value, &options->aspectRow);
        } else if (strcmp(arg, "--fps") == 0) {
          // "0" passes ParseCount but is refused here, so fps is 1 to 100.
          ok = ParseCount(value, 100, &options->fps) && options->fps >= 1;
        } else if (strcmp(arg, "--from") == 0) {
          ok = ParseSeconds(value, &options->fromMs);
        } else {
          ok = ParseSeconds(value, &options->toMs);
        }
        if (!ok) {
          *error = "bad value for " + std::string(arg) + ": \"" + value + "\"";
          return kCaptureBadUsage;
        }
        // A repeated option overwrites the earlier value, so the last one given wins.
        continue;
      }
      *error = "unknown option " + std::string(arg);
      return kCaptureBadUsage;
    }
    if (outputGiven) {
      *error = "more than one OUTPUT: \"" + options->output + "\" and \"" + arg + "\"";
      return kCaptureBadUsage;
    }
    options->output = arg;
    outputGiven = true;
  }
  if (!outputGiven) {
    *error = "no OUTPUT given";
    return kCaptureBadUsage;
  }
  const char* const kinds = ": OUTPUT can be a directory, NAME.png, NAME.mp4 or NAME.mkv";
  if (options->output == "-") {
    *error = std::string("cannot write to standard output (\"-\")") + kinds;
    return kCaptureBadUsage;
  }
  if (OutputNameRefused(options->output)) {
    *error = "cannot write \"" + options->output + "\"" + kinds;
    return kCaptureBadUsage;
  }
  std::string ownName;
  if (FrameWriterPathHasOwnName(options->output, &ownName)) {
    *error = "cannot write \"" + options->output + "\": \"" + ownName +
             "\" is a name qvcapture keeps for its own files";
    return kCaptureBadUsage;
  }
  // The end marker skips this check; an equal --to, as in --from 5 --to 5, is refused.
  if (options->toMs != kCaptureToEnd && options->toMs <= options->fromMs) {
    *error = "--to must be after --from";
    return kCaptureBadUsage;
  }
  // Computed after the loop, so --size counts wherever it appears on the line.
  if (!aspectGiven) options->aspectRow = NearestAspectRow(options->width, options->height);
  options->outputKind = CaptureOutputKindOf(options->output);
  return kCaptureParsed;
}
