// The private virtual X server that qvcapture draws on in the Linux build. Nothing on the screen
// of the person who runs it (its size, another window over ours) can then touch the pixels read
// back: the capture starts Xvfb with one screen of exactly the picture's size before SDL opens a
// window, points DISPLAY at it, and stops it when the capture ends. The Windows build draws in its
// own window on the desktop, and these functions do nothing there.
//
// Main thread only, before SDL is initialised.
#pragma once

#include <cstdint>
#include <string>

struct XServer {
  int pid;              // the Xvfb process, 0 when none runs
  std::string display;  // ":N"
};

// Starts Xvfb with a 24-bit screen of width x height, GLX on, no TCP, in a process group of its
// own (so a Ctrl-C meant for the capture does not stop it), and sets DISPLAY and SDL's X11 video
// driver for this process. Returns false, with one line's text in *error, when it cannot start.
bool XServerStart(XServer* server, uint32_t width, uint32_t height, std::string* error);

// Stops the server started by XServerStart and waits for it.
void XServerStop(XServer* server);
