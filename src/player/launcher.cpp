/*
 * Runs the launcher window: it decodes five embedded BMP images, draws the panel with the current
 * choices, then polls the mouse every 30 ms until the window is closed or the start button is
 * released on. Clicks land in one of three columns that do not overlap: one chooses a resolution
 * row, one an aspect row or the start button, and one toggles a switch. Each choice is written
 * straight into the caller's LaunchOptions, which start from kLaunchDefaults. The window is
 * redrawn whole, and only when a choice or the start button's pressed look differs from what was
 * last drawn.
 */
#include "player/launcher.h"

#include <SDL.h>

#include "launcher_bitmaps.h"
#include "player/log.h"

// Each row's click range starts one pixel below where the row above ends, so any y from 18 to 373
// picks exactly one row; for example y = 100 falls in 84..104 and picks 640 x 480.
const ResolutionRow ResolutionTable[kResolutionCount] = {
    {320, 240, 18, 36, 17},      {400, 300, 37, 59, 40},      {512, 384, 60, 83, 62},
    {640, 480, 84, 104, 85},     {800, 600, 105, 127, 107},   {1024, 768, 128, 150, 129},
    {1280, 720, 151, 172, 152},  {1280, 800, 173, 195, 174},  {1280, 960, 196, 217, 197},
    {1280, 1024, 218, 239, 219}, {1366, 768, 240, 262, 242},  {1400, 1050, 263, 285, 264},
    {1440, 900, 286, 307, 287},  {1600, 1200, 308, 329, 309}, {1680, 1050, 330, 353, 331},
    {1920, 1080, 354, 373, 354},
};

// The three click ranges run on from 19 to 84, above the start button's 165..206 in the same
// column, so no click picks both an aspect and the start button.
const AspectRatioRow AspectRatios[kAspectRatioCount] = {
    {4.0f / 3.0f, 19, 38, 17},
    {16.0f / 9.0f, 39, 61, 39},
    {1.6f, 62, 84, 62},
};

namespace {

// The same size is passed to SDL_SetVideoMode and pushed by UpdateWholeWindow.
constexpr int kWindowWidth = 313;
constexpr int kWindowHeight = 384;

// Columns of the window, inclusive x ranges; they do not overlap.
constexpr int kResolutionLeft = 16, kResolutionRight = 125;
// The start button shares this x range with the aspect rows.
constexpr int kAspectLeft = 195, kAspectRight = 252;
constexpr int kSwitchLeft = 157, kSwitchRight = 169;

constexpr int kResolutionHighlightX = 21;
constexpr int kAspectHighlightX = 194;
constexpr int kStartTop = 165, kStartBottom = 206;
// Where the pressed start button image goes while the button is held over it.
constexpr int kPressedX = 188, kPressedY = 163;

constexpr int kSwitchCount = 4;
// In the order full screen, antialiasing, sound, vertex buffer objects.
constexpr int kSwitchClickTop[kSwitchCount] = {293, 315, 338, 361};
constexpr int kSwitchClickBottom[kSwitchCount] = {305, 325, 349, 372};
constexpr int kCheckMarkX = 157;
constexpr int kCheckMarkY[kSwitchCount] = {293, 315, 337, 360};

// About 33 polls a second; each poll takes at most one event from the queue.
constexpr int kPollDelayMs = 30;

// Decoded once by RunLauncher and never freed.
struct LauncherImages {
  SDL_Surface* panel;
  SDL_Surface* resolutionHighlight;
  SDL_Surface* aspectHighlight;
  SDL_Surface* checkMark;
  SDL_Surface* startPressed;
};

// Index order matches RunLauncher's decoding: launcherBitmaps[0] to [4] fill these fields in turn.
const LauncherBitmap kEmbeddedBitmaps[kLauncherBitmapCount] = {
    {kLauncherPanelBmp, sizeof kLauncherPanelBmp},
    {kResolutionHighlightBmp, sizeof kResolutionHighlightBmp},
    {kAspectHighlightBmp, sizeof kAspectHighlightBmp},
    {kCheckMarkBmp, sizeof kCheckMarkBmp},
    {kStartButtonPressedBmp, sizeof kStartButtonPressedBmp},
};

// Null when the stream cannot be made or the bytes are no BMP; passing 1 makes SDL close the
// stream once loading ends.
SDL_Surface* DecodeBitmap(const LauncherBitmap& bitmap) {
  // SDL 1.2 takes a writable pointer, but a memory stream opened for loading only reads it.
  SDL_RWops* stream = SDL_RWFromMem(const_cast<uint8_t*>(bitmap.bytes), bitmap.size);
  if (!stream) return nullptr;
  return SDL_LoadBMP_RW(stream, 1);
}

// Index 0 to 3 in the order of kSwitchClickTop; one pointer lets the toggle and the drawing loop
// treat all four switches alike.
int32_t* SwitchField(LaunchOptions* options, int index) {
  int32_t* fields[kSwitchCount] = {&options->fullScreen, &options->antialiasing, &options->sound,
                                   &options->useVbo};
  return fields[index];
}

void Blit(SDL_Surface* image, SDL_Surface* screen, int x, int y) {
  // SDL reads only x and y of the destination rectangle and clips the blit to the screen.
  SDL_Rect place = {static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
  SDL_UpperBlit(image, nullptr, screen, &place);
}

void UpdateWholeWindow(SDL_Surface* screen) {
  SDL_Rect whole = {0, 0, kWindowWidth, kWindowHeight};
  // Blits change only the surface; this call makes them show in the window.
  SDL_UpdateRects(screen, 1, &whole);
}

void DrawChoices(SDL_Surface* screen, const LauncherImages& images, LaunchOptions* options) {
  // The panel covers the whole window first, then the highlight frames go at the chosen rows'
  // highlightY.
  Blit(images.panel, screen, 0, 0);
  Blit(images.resolutionHighlight, screen, kResolutionHighlightX,
       ResolutionTable[options->resolutionRow].highlightY);
  Blit(images.aspectHighlight, screen, kAspectHighlightX,
       AspectRatios[options->aspectRow].highlightY);
  for (int i = 0; i < kSwitchCount; i++) {
    // Only a switch equal to 1 gets a check mark; -1 draws nothing there.
    if (*SwitchField(options, i) == 1) Blit(images.checkMark, screen, kCheckMarkX, kCheckMarkY[i]);
  }
}

bool InStartButton(int x, int y) {
  return x >= kAspectLeft && x <= kAspectRight && y >= kStartTop && y <= kStartBottom;
}

}  // namespace

const LauncherBitmap* launcherBitmaps = kEmbeddedBitmaps;

LauncherEnding RunLauncher(const char* caption, LaunchOptions* options) {
  // The opening steps draw into the window without a test; a launcher that cannot even open its
  // window says so and ends the run instead of drawing into nothing.
  SDL_Surface* screen = nullptr;
  if (SDL_Init(SDL_INIT_VIDEO) == 0) {
    screen = SDL_SetVideoMode(kWindowWidth, kWindowHeight, 24, SDL_HWSURFACE);
  }
  if (!screen) {
    LogPrintf("Error, cannot open the launcher window: %s\n", SDL_GetError());
    return kLauncherFailed;
  }
  SDL_WM_SetCaption(caption, caption);

  LauncherImages images;
  images.panel = DecodeBitmap(launcherBitmaps[0]);
  images.resolutionHighlight = DecodeBitmap(launcherBitmaps[1]);
  images.aspectHighlight = DecodeBitmap(launcherBitmaps[2]);
  images.checkMark = DecodeBitmap(launcherBitmaps[3]);
  images.startPressed = DecodeBitmap(launcherBitmaps[4]);
  if (!images.panel || !images.resolutionHighlight || !images.aspectHighlight ||
      !images.checkMark || !images.startPressed) {
    LogLine(logFile, "error creating surface :-S");
    return kLauncherFailed;
  }
  // Color key 0 makes the highlight frames' zero pixels transparent, so the panel shows through
  // them.
  SDL_SetColorKey(images.resolutionHighlight, SDL_SRCCOLORKEY, 0);
  SDL_SetColorKey(images.aspectHighlight, SDL_SRCCOLORKEY, 0);

  *options = kLaunchDefaults;
  // The first frame is drawn before any input, with the defaults just copied in.
  DrawChoices(screen, images, options);
  UpdateWholeWindow(screen);
  // Position comes from SDL_GetMouseState, and each poll takes only one event, so motion events
  // would only crowd out the quit event.
  SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);

  // startPressed is set while a held button began on the start area; toggleLatch lets a held
  // button toggle once; the drawn values record what is on screen.
  bool startPressed = false;
  bool toggleLatch = false;
  uint32_t drawnRow = options->resolutionRow;
  uint32_t drawnAspect = options->aspectRow;
  bool drawnPressed = false;

  for (;;) {
    SDL_Event event;
    // Events other than quit are taken off the queue and dropped.
    if (SDL_PollEvent(&event) && event.type == SDL_QUIT) {
      LogLine(logFile, "Bye!");
      return kLauncherClosed;
    }
    int x = 0, y = 0;
    Uint8 buttons = SDL_GetMouseState(&x, &y);

    if (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) {
      bool toggled = false;
      bool showsPressed = false;
      // Every row is tested, but the ranges touch without overlap, so at most one matches; a y
      // outside them keeps the current row.
      if (x >= kResolutionLeft && x <= kResolutionRight) {
        for (int row = 0; row < kResolutionCount; row++) {
          if (y >= ResolutionTable[row].clickTop && y <= ResolutionTable[row].clickBottom) {
            options->resolutionRow = static_cast<uint32_t>(row);
          }
        }
      } else if (x >= kAspectLeft && x <= kAspectRight) {
        for (int row = 0; row < kAspectRatioCount; row++) {
          if (y >= AspectRatios[row].clickTop && y <= AspectRatios[row].clickBottom) {
            options->aspectRow = static_cast<uint32_t>(row);
          }
        }
        if (y >= kStartTop && y <= kStartBottom) {
          startPressed = true;
          showsPressed = true;
        }
      } else if (x >= kSwitchLeft && x <= kSwitchRight && !toggleLatch) {
        // Example: holding the button at y = 300 for several polls flips fullScreen from 1 to -1
        // once, since the latch stays set until release.
        for (int i = 0; i < kSwitchCount; i++) {
          if (y >= kSwitchClickTop[i] && y <= kSwitchClickBottom[i]) {
            *SwitchField(options, i) = -*SwitchField(options, i);
            toggleLatch = true;
            toggled = true;
          }
        }
      }
      // A toggle always redraws, since no drawn copy of the switches is kept to compare with.
      if (toggled || options->resolutionRow != drawnRow || options->aspectRow != drawnAspect ||
          showsPressed != drawnPressed) {
        // Cleared to black before the panel is drawn again.
        SDL_FillRect(screen, nullptr, 0);
        DrawChoices(screen, images, options);
        // The pressed image shows only while the pointer is still over the button; dragging off
        // shows it unpressed, and drawnPressed follows.
        if (startPressed && InStartButton(x, y))
          Blit(images.startPressed, screen, kPressedX, kPressedY);
        UpdateWholeWindow(screen);
        drawnRow = options->resolutionRow;
        drawnAspect = options->aspectRow;
        drawnPressed = showsPressed;
      }
    } else {
      // Starting needs the release over the button; a release elsewhere drops the press and clears
      // the latch so the next click toggles again.
      if (startPressed && InStartButton(x, y)) return kLauncherStart;
      startPressed = false;
      toggleLatch = false;
    }
    SDL_Delay(kPollDelayMs);
  }
}
