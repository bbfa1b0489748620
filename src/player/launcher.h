// The launcher window: the first thing a run shows. main calls RunLauncher once; the viewer picks a
// resolution, an aspect ratio and four switches with the mouse and presses the start button. The
// window is drawn only from five bitmaps built into the program; its surfaces are never released
// (the OpenGL window replaces the window). main turns the chosen rows into numbers through
// ResolutionTable and AspectRatios.
#pragma once

#include <cstdint>

// The viewer's choices. A switch is +1 when on and -1 when off; toggling negates it.
struct LaunchOptions {
  uint32_t resolutionRow;  // row of ResolutionTable, 0 to 15
  uint32_t aspectRow;      // row of AspectRatios, 0 to 2
  int32_t fullScreen;
  int32_t antialiasing;  // 2x multisampling
  int32_t sound;         // labelled Music in the window
  int32_t useVbo;        // allows vertex buffer objects
};

// One selectable row: the window y range a click chooses it from (inclusive), and the y at which
// its highlight frame is drawn.
struct ResolutionRow {
  uint32_t width;
  uint32_t height;
  int clickTop;
  int clickBottom;
  int highlightY;
};

struct AspectRatioRow {
  float value;  // handed to every frame as the aspect; it does not change the window size
  int clickTop;
  int clickBottom;
  int highlightY;
};

constexpr int kResolutionCount = 16;
constexpr int kAspectRatioCount = 3;
extern const ResolutionRow ResolutionTable[kResolutionCount];
extern const AspectRatioRow AspectRatios[kAspectRatioCount];

// The defaults: 1024 x 768, 4:3, every switch on.
constexpr LaunchOptions kLaunchDefaults = {5, 0, 1, 1, 1, 1};

enum LauncherEnding {
  kLauncherStart,   // the start button was released on; the options are filled
  kLauncherClosed,  // the window was closed: "Bye!" is written, the run ends with status 0
  kLauncherFailed,  // a bitmap or the window itself could not be made: one line written, status 1
};

// One of the launcher's bitmaps: the bytes of a whole BMP file held in memory.
struct LauncherBitmap {
  const uint8_t* bytes;
  int size;
};
constexpr int kLauncherBitmapCount = 5;
// The bitmaps in the order the launcher decodes them: the panel, the resolution highlight, the
// aspect highlight, the check mark and the pressed start button. Points at the images built into
// the program; a test points it at others to see what an image that does not decode does.
extern const LauncherBitmap* launcherBitmaps;

// Opens the 313 x 384 launcher window titled `caption` and runs it until the start button is
// released on it or the window is closed.
LauncherEnding RunLauncher(const char* caption, LaunchOptions* options);
