#include "capture/x_server.h"

#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Xvfb writes its display number and a newline on the -displayfd descriptor once it listens.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  char c;
  for (;;) {
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    if (c == '\n') break;
    number += c;
  }
  return number.empty() ? "" : ":" + number;
}

}  // namespace

bool XServerStart(XServer* server, uint32_t width, uint32_t height, std::string* error) {
  server->pid = 0;
  int fds[2];
  if (pipe(fds) != 0) {
    *error = "cannot start Xvfb: no pipe";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd = std::to_string(fds[1]);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // A capture that dies without stopping its server takes the server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    int nullFd = open("/dev/null", O_RDWR);
    if (nullFd >= 0) {
      dup2(nullFd, 0);
      dup2(nullFd, 1);
      dup2(nullFd, 2);
    }
    // -noreset: the server would otherwise reset when its last client leaves.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "+extension",
           "GLX", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    *error = "cannot start Xvfb: fork failed";
    return false;
  }
  server->pid = pid;
  server->display = ReadDisplayNumber(fds[0]);
  close(fds[0]);
  if (server->display.empty()) {
    int status = 0;
    waitpid(pid, &status, 0);
    server->pid = 0;
    *error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                 ? "cannot start Xvfb: it is not installed (Debian's package xvfb)"
                 : "cannot start Xvfb with a screen of " + screen;
    return false;
  }
  setenv("DISPLAY", server->display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  return true;
}

void XServerStop(XServer* server) {
  if (server->pid <= 0) return;
  kill(server->pid, SIGTERM);
  while (waitpid(server->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  server->pid = 0;
}

#else

bool XServerStart(XServer* server, uint32_t, uint32_t, std::string*) {
  server->pid = 0;
  return true;
}

void XServerStop(XServer*) {}

#endif
