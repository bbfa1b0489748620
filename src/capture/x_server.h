// The private virtual X server that qvcapture draws on in the Linux build. Nothing on the screen
// of the person who runs it (its size, another window over ours) can then touch the pixels read
// back: the capture starts Xvfb with one screen of exactly the picture's size before SDL opens a
// window, points DISPLAY at it, and stops it when the capture ends. The Windows build draws in its
// own window on the desktop, and these functions do nothing there.
//
// The capture run (capture_run.cpp) calls both on its main thread, before SDL is initialised and
// after it has installed the handlers of the signals that ask it to stop; its frame writer's
// threads may run meanwhile. Xvfb is found on the PATH. It runs in a process group of its own (so
// a Ctrl-C meant for the capture does not reach it), and every end of it ends that whole group.
// It gets /dev/null as standard input, output and error and the pipe it reports its display on,
// and no other descriptor of the capture (the demo's files the player keeps open among them).
//
// No wait here lasts more than seconds past a stop request: the start looks at the request while
// it waits for the server, and gives up after kXServerStartTimeoutMs; the stop gives the server
// kXServerStopGraceMs to end, then kills it.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

// How long a start waits for Xvfb to report its display: long enough for a loaded 2-core machine.
constexpr int64_t kXServerStartTimeoutMs = 30000;

// How long a stop waits for the server to end on SIGTERM before it kills the group.
constexpr int64_t kXServerStopGraceMs = 5000;

struct XServer {
  int pid;              // the Xvfb process, which leads its process group; 0 when none runs
  std::string display;  // ":N"
};

enum XServerStartResult : uint8_t {
  kXServerStarted,  // the server runs; DISPLAY and SDL_VIDEODRIVER name it
  kXServerFailed,   // *error holds one line (without the program's name before it)
  kXServerStopped,  // the stop was requested before the server reported its display
};

// Starts Xvfb with a 24-bit screen of width x height, GLX on, no TCP, and sets DISPLAY and SDL's
// X11 video driver for this process. `stopRequested` (may be null: never) is the capture's stop
// flag, non-zero once a signal asked it to stop; it is looked at at least every 100 ms while the
// server has not reported, as a signal does not end that wait. A server that ends without
// reporting fails at once; one that does not report within kXServerStartTimeoutMs, and one that
// runs when the stop is requested, is ended with its process group. A stop requested before the
// call starts nothing. server->pid is 0 unless the result is kXServerStarted.
XServerStartResult XServerStart(XServer* server, uint32_t width, uint32_t height,
                                const volatile sig_atomic_t* stopRequested, std::string* error);

// Ends the server started by XServerStart: SIGTERM to its process group, up to
// kXServerStopGraceMs for the server to end, then SIGKILL to whatever is left of the group (a
// server that ignores SIGTERM, or what it started), and reaps the server. The SIGKILL goes before
// the server is reaped, while its number still holds the group's, so no other process's group can
// get it. Does nothing when no server runs.
void XServerStop(XServer* server);
