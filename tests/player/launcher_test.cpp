// The launcher, driven with the mouse as a person would: the choices it hands on (read from the
// probe program, which prints them and opens the OpenGL window they ask for), what the window
// shows (compared with a picture composed here from the bitmap files), closing it, and the bitmap
// files themselves.
#include "player/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "player/run.h"
#include "support/launcher_driver.h"
#include "support/run_program.h"

namespace {

// ---- the bitmap files ----

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows from the top
  std::vector<int> index;    // palette index per pixel, rows from the top
};

// Reads an uncompressed palette BMP of 1 or 4 bits per pixel, rows stored bottom-up.
Picture ReadBmp(const std::string& name) {
  std::string b = ReadFileBytes(std::string(QV_SOURCE_DIR) + "/data/" + name);
  Picture p;
  if (b.size() < 54) return p;
  uint32_t offset = Le32(b, 10);
  p.width = static_cast<int>(Le32(b, 18));
  p.height = static_cast<int>(Le32(b, 22));
  int bits = Le16(b, 28);
  uint32_t colours = Le32(b, 46);
  size_t rowSize = (static_cast<size_t>(p.width) * bits + 31) / 32 * 4;
  for (int y = 0; y < p.height; y++) {
    size_t row = offset + rowSize * static_cast<size_t>(p.height - 1 - y);
    for (int x = 0; x < p.width; x++) {
      int bit = x * bits;
      int value =
          (static_cast<uint8_t>(b[row + bit / 8]) >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
      p.index.push_back(value);
      size_t entry = 54 + 4 * static_cast<size_t>(value < static_cast<int>(colours) ? value : 0);
      p.rgb.push_back(static_cast<uint8_t>(b[entry + 2]));
      p.rgb.push_back(static_cast<uint8_t>(b[entry + 1]));
      p.rgb.push_back(static_cast<uint8_t>(b[entry]));
    }
  }
  return p;
}

TEST(LauncherBitmaps, FilesHaveTheLayoutsTheLauncherExpects) {
  struct Expected {
    const char* file;
    int width, height, bits;
    uint32_t colours, bytes;
  };
  const Expected images[] = {
      {"launcher_panel.bmp", 313, 384, 4, 8, 61526},
      {"resolution_highlight.bmp", 99, 20, 1, 2, 382},
      {"aspect_highlight.bmp", 61, 22, 1, 2, 238},
      {"check_mark.bmp", 11, 12, 1, 2, 110},
      {"start_button_pressed.bmp", 77, 46, 4, 4, 1910},
  };
  for (const Expected& e : images) {
    SCOPED_TRACE(e.file);
    std::string b = ReadFileBytes(std::string(QV_SOURCE_DIR) + "/data/" + e.file);
    ASSERT_EQ(b.size(), e.bytes);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(Le32(b, 2), e.bytes);
    EXPECT_EQ(Le32(b, 10), 54 + 4 * e.colours);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(static_cast<int>(Le32(b, 18)), e.width);
    EXPECT_EQ(static_cast<int>(Le32(b, 22)), e.height);
    EXPECT_EQ(Le16(b, 28), e.bits);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 46), e.colours);
    // Every pixel names a colour of the palette, and every colour is green on black.
    Picture p = ReadBmp(e.file);
    for (int value : p.index) ASSERT_LT(value, static_cast<int>(e.colours));
    for (uint32_t c = 0; c < e.colours; c++) {
      uint8_t blue = static_cast<uint8_t>(b[54 + 4 * c]),
              red = static_cast<uint8_t>(b[54 + 4 * c + 2]);
      EXPECT_EQ(blue, red) << c;
    }
  }
  // The highlights are frames one pixel wide whose inside is the transparent index 0.
  for (const char* file : {"resolution_highlight.bmp", "aspect_highlight.bmp"}) {
    Picture p = ReadBmp(file);
    for (int y = 0; y < p.height; y++) {
      for (int x = 0; x < p.width; x++) {
        bool edge = x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1;
        ASSERT_EQ(p.index[y * p.width + x], edge ? 1 : 0) << file << " " << x << "," << y;
      }
    }
  }
}

// ---- what the window shows ----

struct Shown {
  int resolutionHighlightY;
  int aspectHighlightY;
  bool checks[4];
  bool pressed;
};

void Paste(std::vector<uint8_t>* screen, const Picture& p, int left, int top, bool keyZero) {
  for (int y = 0; y < p.height; y++) {
    for (int x = 0; x < p.width; x++) {
      if (keyZero && p.index[y * p.width + x] == 0) continue;
      size_t to = (static_cast<size_t>(top + y) * 313 + left + x) * 3;
      size_t from = (static_cast<size_t>(y) * p.width + x) * 3;
      memcpy(&(*screen)[to], &p.rgb[from], 3);
    }
  }
}

// The window as the launcher should draw it, composed from the bitmap files.
std::vector<uint8_t> Compose(const Shown& s) {
  Picture panel = ReadBmp("launcher_panel.bmp");
  std::vector<uint8_t> screen = panel.rgb;
  Paste(&screen, ReadBmp("resolution_highlight.bmp"), 21, s.resolutionHighlightY, true);
  Paste(&screen, ReadBmp("aspect_highlight.bmp"), 194, s.aspectHighlightY, true);
  const int checkY[4] = {293, 315, 337, 360};
  for (int i = 0; i < 4; i++) {
    if (s.checks[i]) Paste(&screen, ReadBmp("check_mark.bmp"), 157, checkY[i], false);
  }
  if (s.pressed) Paste(&screen, ReadBmp("start_button_pressed.bmp"), 188, 163, false);
  return screen;
}

// Counts the pixels that differ, so a failure says how far off the picture is.
int Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int count = 0;
  for (size_t i = 0; i < a.size(); i += 3) count += memcmp(&a[i], &b[i], 3) != 0;
  return count;
}

TEST(LauncherWindow, ShowsTheChoicesAndThePressedButton) {
  ScratchDir dir;
  LauncherSession session;
  ASSERT_TRUE(LauncherStart(&session, QV_GL_CAPS_PROBE_EXE, {"launcher"}, dir.path,
                            {"SDL_AUDIODRIVER=dummy"}));
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({129, 17, {1, 1, 1, 1}, false})), 0)
      << "first drawing";

  LauncherClick(&session, 163, 298);
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({129, 17, {0, 1, 1, 1}, false})), 0)
      << "full screen off";

  // Dragging across the resolution column moves the highlight with the pointer.
  LauncherPress(&session, 70, 20);
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({17, 17, {0, 1, 1, 1}, false})), 0)
      << "row 0 while held";
  LauncherMoveTo(&session, 70, 360);
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({354, 17, {0, 1, 1, 1}, false})), 0)
      << "row 15 while held";
  LauncherRelease(&session);

  LauncherClick(&session, 223, 70);
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({354, 62, {0, 1, 1, 1}, false})), 0)
      << "aspect 16:10";

  // Pressed on the start button: its pressed image; slid off while held: gone again.
  LauncherPress(&session, 223, 185);
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({354, 62, {0, 1, 1, 1}, true})), 0)
      << "start pressed";
  LauncherMoveTo(&session, 223, 230);
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({354, 62, {0, 1, 1, 1}, false})), 0)
      << "slid off the start button";
  LauncherMoveTo(&session, 223, 170);
  EXPECT_EQ(Differences(LauncherScreenshot(&session), Compose({354, 62, {0, 1, 1, 1}, true})), 0)
      << "slid back on";
  LauncherMoveTo(&session, 223, 230);
  LauncherRelease(&session);
  LauncherCloseWindow(&session);
  ProgramResult run = LauncherFinish(&session);
  EXPECT_EQ(run.status, 0);
  // Released off the button: no start, so no options; the close ends the launcher.
  EXPECT_EQ(run.out, "Bye!\n");
}

// ---- the choices handed on ----

struct MouseStep {
  enum Kind { kClick, kPress, kMove, kRelease } kind;
  int x = 0;
  int y = 0;
};

struct ChoiceCase {
  const char* name;
  std::vector<MouseStep> steps;  // before a click on the start button, unless the last is a start
  bool startsBySteps;
  std::string options;
  std::string window;
};

MouseStep Click(int x, int y) { return {MouseStep::kClick, x, y}; }
MouseStep Press(int x, int y) { return {MouseStep::kPress, x, y}; }
MouseStep Move(int x, int y) { return {MouseStep::kMove, x, y}; }
MouseStep Release() { return {MouseStep::kRelease, 0, 0}; }

std::string Options(uint32_t row, uint32_t aspect, int full, int aa, int sound, int vbo) {
  char text[128];
  snprintf(text, sizeof text, "row=%u aspect=%u fullScreen=%d antialiasing=%d sound=%d useVbo=%d\n",
           row, aspect, full, aa, sound, vbo);
  return text;
}

std::string Window(int width, int height, int full, int multisample, int audio) {
  char text[128];
  snprintf(text, sizeof text, "window=%dx%d viewport=%dx%d fullScreen=%d multisample=%d audio=%d\n",
           width, height, width, height, full, multisample, audio);
  return text;
}

TEST(LauncherChoices, ClicksGiveTheseOptionsAndWindow) {
  const MouseStep fullScreenOff = Click(163, 298);
  const ChoiceCase cases[] = {
      {"start at once", {}, false, Options(5, 0, 1, 1, 1, 1), Window(1024, 768, 1, 1, 1)},
      {"y 17 changes nothing",
       {fullScreenOff, Click(70, 200), Click(70, 17)},
       false,
       Options(8, 0, -1, 1, 1, 1),
       Window(1280, 960, 0, 1, 1)},
      {"y 18 chooses 320 x 240",
       {fullScreenOff, Click(70, 18)},
       false,
       Options(0, 0, -1, 1, 1, 1),
       Window(320, 240, 0, 1, 1)},
      {"y 373 chooses 1920 x 1080",
       {fullScreenOff, Click(70, 373)},
       false,
       Options(15, 0, -1, 1, 1, 1),
       Window(1920, 1080, 0, 1, 1)},
      {"y 374 changes nothing",
       {fullScreenOff, Click(70, 200), Click(70, 374)},
       false,
       Options(8, 0, -1, 1, 1, 1),
       Window(1280, 960, 0, 1, 1)},
      {"column edges",
       {fullScreenOff, Click(16, 60), Click(15, 300), Click(126, 300)},
       false,
       Options(2, 0, -1, 1, 1, 1),
       Window(512, 384, 0, 1, 1)},
      {"last resolution column x",
       {fullScreenOff, Click(125, 250)},
       false,
       Options(10, 0, -1, 1, 1, 1),
       Window(1366, 768, 0, 1, 1)},
      {"aspect rows",
       {fullScreenOff, Click(223, 39), Click(223, 100)},
       false,
       Options(5, 1, -1, 1, 1, 1),
       Window(1024, 768, 0, 1, 1)},
      {"aspect 16:10",
       {fullScreenOff, Click(195, 84)},
       false,
       Options(5, 2, -1, 1, 1, 1),
       Window(1024, 768, 0, 1, 1)},
      {"every switch off",
       {Click(163, 298), Click(163, 320), Click(163, 343), Click(163, 366)},
       false,
       Options(5, 0, -1, -1, -1, -1),
       Window(1024, 768, 0, 0, 0)},
      {"a second click toggles again",
       {fullScreenOff, Click(157, 349), Click(169, 338)},
       false,
       Options(5, 0, -1, 1, 1, 1),
       Window(1024, 768, 0, 1, 1)},
      // One toggle per press: sliding onto the next switch while held changes nothing more.
      {"one toggle per press",
       {Press(163, 300), Move(163, 320), Move(163, 343), Release()},
       false,
       Options(5, 0, -1, 1, 1, 1),
       Window(1024, 768, 0, 1, 1)},
      {"between the switches nothing",
       {fullScreenOff, Click(163, 310), Click(163, 330)},
       false,
       Options(5, 0, -1, 1, 1, 1),
       Window(1024, 768, 0, 1, 1)},
      // Released off the start button: no start; the click on it that follows starts.
      {"sliding off the start button",
       {fullScreenOff, Press(223, 185), Move(223, 240), Release()},
       false,
       Options(5, 0, -1, 1, 1, 1),
       Window(1024, 768, 0, 1, 1)},
      {"pressing elsewhere and releasing on the start button",
       {fullScreenOff, Press(70, 40), Move(223, 206), Release()},
       true,
       Options(1, 0, -1, 1, 1, 1),
       Window(400, 300, 0, 1, 1)},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    LauncherSession session;
    ASSERT_TRUE(LauncherStart(&session, QV_GL_CAPS_PROBE_EXE, {"launcher"}, dir.path,
                              {"SDL_AUDIODRIVER=dummy"}));
    for (const MouseStep& step : c.steps) {
      switch (step.kind) {
        case MouseStep::kClick:
          LauncherClick(&session, step.x, step.y);
          break;
        case MouseStep::kPress:
          LauncherPress(&session, step.x, step.y);
          break;
        case MouseStep::kMove:
          LauncherMoveTo(&session, step.x, step.y);
          break;
        case MouseStep::kRelease:
          LauncherRelease(&session);
          break;
      }
    }
    if (!c.startsBySteps) LauncherClickStart(&session);
    ProgramResult run = LauncherFinish(&session);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.options + c.window);
  }
}

TEST(LauncherTables, ResolutionRowsCoverTheColumnWithoutGaps) {
  const uint32_t sizes[kResolutionCount][2] = {
      {320, 240},  {400, 300},   {512, 384},   {640, 480},   {800, 600},  {1024, 768},
      {1280, 720}, {1280, 800},  {1280, 960},  {1280, 1024}, {1366, 768}, {1400, 1050},
      {1440, 900}, {1600, 1200}, {1680, 1050}, {1920, 1080}};
  int nextTop = 18;
  for (int row = 0; row < kResolutionCount; row++) {
    EXPECT_EQ(ResolutionTable[row].width, sizes[row][0]) << row;
    EXPECT_EQ(ResolutionTable[row].height, sizes[row][1]) << row;
    EXPECT_EQ(ResolutionTable[row].clickTop, nextTop) << row;
    nextTop = ResolutionTable[row].clickBottom + 1;
  }
  EXPECT_EQ(nextTop, 374);
  EXPECT_EQ(AspectRatios[0].value, 4.0f / 3.0f);
  EXPECT_EQ(AspectRatios[1].value, 16.0f / 9.0f);
  EXPECT_EQ(AspectRatios[2].value, 1.6f);
}

// ---- closing the window ----

TEST(LauncherClose, ClosingTheWindowSaysByeWithStatusZero) {
  struct Case {
    const char* program;
    const char* out;
    const char* log;
  };
  const Case cases[] = {
      {QV_PLAYER_EXE, "Quorvel Engine v0.257\nBye!\n", nullptr},
      {QV_PLAYER_WINLOG_EXE, "", "Quorvel Engine v0.257\r\nBye!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDir dir;
    LauncherSession session;
    ASSERT_TRUE(LauncherStart(&session, c.program, {}, dir.path, {"SDL_AUDIODRIVER=dummy"}));
    LauncherClick(&session, 70, 30);
    LauncherCloseWindow(&session);
    ProgramResult run = LauncherFinish(&session, 20);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    if (c.log) {
      EXPECT_EQ(ReadFileBytes(dir.File("demo.log")), c.log);
    }
  }
}

// ---- bitmaps that do not decode ----

// Runs `body` in a child process whose standard output goes to a file, and returns what it wrote
// and the status it returned; a child still running after `timeoutSeconds` is killed.
ProgramResult RunInChild(const std::function<int()>& body, int timeoutSeconds) {
  ProgramResult result;
  char outTemplate[] = "/tmp/qvlauncher-child-XXXXXX";
  const int outFd = mkstemp(outTemplate);
  if (outFd < 0) return result;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, STDOUT_FILENO);
    const int status = body();
    fflush(nullptr);
    _exit(status);
  }
  close(outFd);
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork: " << strerror(errno);
    unlink(outTemplate);
    return result;
  }
  result.status = ChildWait(pid, timeoutSeconds, &result.timedOut);
  result.out = ReadFileBytes(outTemplate);
  unlink(outTemplate);
  return result;
}

// When any of the five built-in bitmaps cannot be decoded, the run says "error creating surface
// :-S" after its banner and ends with status 1 before the launcher shows anything. The run is
// played in a child process with the damaged image in place of the one built in.
TEST(LauncherBitmaps, AnImageThatDoesNotDecodeEndsTheRunWithStatusOne) {
  const std::string panel = ReadFileBytes(std::string(QV_SOURCE_DIR) + "/data/launcher_panel.bmp");
  std::string notBmp = ReadFileBytes(std::string(QV_SOURCE_DIR) + "/data/check_mark.bmp");
  notBmp[0] = 'X';  // the file's signature is "BM"
  const std::string zeros(400, '\0');
  struct Case {
    const char* name;
    int image;
    std::string bytes;
  };
  const Case cases[] = {
      {"panel cut short after its headers", 0, panel.substr(0, 54)},
      {"resolution highlight of no bytes", 1, ""},
      {"aspect highlight of zeros", 2, zeros},
      {"check mark without its signature", 3, notBmp},
      {"pressed start button that is a panel cut short", 4, panel.substr(0, 1000)},
  };
  // The launcher opens its window before it decodes the bitmaps, at the place where other tests'
  // launchers stand; it must not cover one of them while that test reads its window back.
  const char* display = getenv("DISPLAY");
  const int lock = LauncherCornerLock(display ? display : "");
  ASSERT_GE(lock, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult run = RunInChild(
        [&c] {
          LauncherBitmap bitmaps[kLauncherBitmapCount];
          for (int k = 0; k < kLauncherBitmapCount; ++k) bitmaps[k] = launcherBitmaps[k];
          bitmaps[c.image] = {reinterpret_cast<const uint8_t*>(c.bytes.data()),
                              static_cast<int>(c.bytes.size())};
          launcherBitmaps = bitmaps;
          // Away from the corner where other tests open their windows.
          setenv("SDL_VIDEO_WINDOW_POS", "1560,780", 1);
          char program[] = "qvplayer-linux";
          char* argv[] = {program, nullptr};
          return PlayerRunMain(1, argv);
        },
        20);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Quorvel Engine v0.257\nerror creating surface :-S\n");
  }
  close(lock);
}

TEST(LauncherOpen, NoDisplayIsOneLineAndStatusOne) {
  ScratchDir dir;
  ProgramResult run = RunProgram(QV_PLAYER_EXE, {}, dir.path, {"DISPLAY=:4242"}, 20);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("Quorvel Engine v0.257\nError, cannot open the launcher window: ", 0), 0u)
      << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2);
}

}  // namespace
