// Drives a program's launcher window as a person would: the program runs in the background, the
// pointer is moved and pressed with xdotool, the window is closed with WM_DELETE_WINDOW like a
// window manager's close button, and the window can be read back as a picture.
//
// Test programs run in parallel share one X server and so one pointer. A LauncherSession holds a
// per-display file lock from start until the program has ended, so that presses never interleave
// and a full-screen window's pointer grab never meets another test's clicks. Launcher windows are
// placed away from the top-left corner, where other tests open their OpenGL windows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

struct _XDisplay;

struct LauncherSession {
  LauncherSession() = default;
  ~LauncherSession();  // kills a program still running and releases the lock
  LauncherSession(const LauncherSession&) = delete;
  LauncherSession& operator=(const LauncherSession&) = delete;

  std::string display;
  // The program, an unreaped child until LauncherFinish reaps it and sets -1; a test looks at it
  // with ChildHasEnded and never waits for it itself, so that the signals here reach only it.
  pid_t pid = -1;
  unsigned long window = 0;  // the launcher's top-level X window
  int lockFd = -1;
  std::string outPath;
  std::string errPath;
  _XDisplay* watcher = nullptr;  // set by LauncherWatchWindowSize
};

// Takes the per-display lock a LauncherSession holds (waiting for it) and returns its descriptor,
// which the caller closes to release it; -1, with a test failure recorded, when it cannot be taken.
// A test that opens a launcher window of its own on the shared display, away from the top-left
// corner, holds it too, so that its window never covers another test's launcher.
int LauncherCornerLock(const std::string& display);

// Starts `program` in `dir` with `args` and extra environment entries, on `display` (empty: this
// process's DISPLAY), and waits until its launcher window is mapped. Returns false, with a test
// failure recorded, when no window appears.
bool LauncherStart(LauncherSession* session, const std::string& program,
                   const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env = {}, const std::string& display = "");

// Moves the pointer to window pixel (x, y), keeping the button as it is, and waits for the
// launcher's polls to see it.
void LauncherMoveTo(LauncherSession* session, int x, int y);
// Moves to (x, y) and holds the left button down.
void LauncherPress(LauncherSession* session, int x, int y);
void LauncherRelease(LauncherSession* session);
// Press and release at (x, y).
void LauncherClick(LauncherSession* session, int x, int y);
// The start button's middle: a click there starts the run.
void LauncherClickStart(LauncherSession* session);
// Asks the window to close, as a window manager's close button does.
void LauncherCloseWindow(LauncherSession* session);
// The launcher window's 313 x 384 pixels as RGB bytes, rows from the top.
std::vector<uint8_t> LauncherScreenshot(LauncherSession* session);

// Starts recording the sizes the program gives its top-level windows, which is how a test sees
// the size of the OpenGL window that replaces the launcher.
void LauncherWatchWindowSize(LauncherSession* session);
// The last size recorded (width, height) since LauncherWatchWindowSize, or 0 x 0 when none; call
// after LauncherFinish, as the events stay queued after the window is gone.
std::pair<int, int> LauncherLastWindowSize(LauncherSession* session);

// Waits for the program to end and returns what it wrote and its status; a program still running
// after `timeoutSeconds` is killed.
ProgramResult LauncherFinish(LauncherSession* session, int timeoutSeconds = 60);

// Runs `program` through its launcher with a click on the start button and nothing else.
ProgramResult RunPastLauncher(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const std::vector<std::string>& env = {});

// Reads the display number an X server started with -displayfd writes on `fd`, through its
// newline, and returns it as ":N"; "" when the writer ended first.
std::string ReadAnnouncedDisplay(int fd);

// A private Xvfb server, for tests that need a display unlike the shared one (for example one
// whose OpenGL visuals have no multisampling). Stopped when the object goes away.
struct PrivateXServer {
  // Starts Xvfb with one screen of `screen` (for example "1024x768x24") and extra environment
  // entries for the server; `display` is empty, with a test failure recorded, when it could not
  // be started.
  PrivateXServer(const std::string& screen, const std::vector<std::string>& env);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  pid_t pid = -1;  // unreaped until the destructor's wait; looked at only with ChildHasEnded
  std::string display;
  std::string logPath;  // the server's own output, shown when it fails
};
