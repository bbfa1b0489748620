#include "capture/x_server.h"

#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The descriptor Xvfb gets the display pipe on: the first after the standard streams, so that
// closing everything above it leaves the child nothing else.
constexpr int kDisplayFd = 3;

// How often the waits look at the server and at the stop request.
constexpr auto kLookInterval = std::chrono::milliseconds(20);

bool StopRequested(const volatile sig_atomic_t* stopRequested) {
  return stopRequested && *stopRequested != 0;
}

// Where execvp would look for `program`, in its order: each directory of PATH (an empty one is the
// working directory), or the system's default path when PATH is unset. Made before fork, so that
// the child only has to try them.
std::vector<std::string> ProgramPaths(const std::string& program) {
  const char* path = getenv("PATH");
  const std::string dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> paths;
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    paths.push_back(dir.empty() ? program : dir + "/" + program);
    if (end == std::string::npos) return paths;
    start = end + 1;
  }
}

// The forked child's part. The capture has other threads, whose locks may be held in this copy of
// it, so only plain system calls run here: everything that allocates was made before fork.
[[noreturn]] void ServerExec(int displayFd, pid_t capture, const std::vector<const char*>& paths,
                             const std::vector<char*>& argv) {
  setpgid(0, 0);
  // What the capture catches or blocks is not the server's, nor its own SIGPIPE ignored (ffmpeg's
  // start does the same): a stop's SIGTERM ends the child even before exec. A signal the capture
  // found ignored at its start stays ignored here too, as the usual tools hand it on.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      ::signal(signal, SIG_DFL);
    }
  }
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  sigprocmask(SIG_SETMASK, &noneBlocked, nullptr);
  // A capture that dies without stopping its server takes the server with it; one that died
  // before this line is seen by the check after it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != capture) _exit(1);
  // The pipe is close-on-exec; dup2 makes a copy without the flag, but not onto itself.
  if (displayFd == kDisplayFd) {
    fcntl(kDisplayFd, F_SETFD, 0);
  } else {
    dup2(displayFd, kDisplayFd);
  }
  int nullFd = open("/dev/null", O_RDWR);
  if (nullFd >= 0) {
    dup2(nullFd, 0);
    dup2(nullFd, 1);
    dup2(nullFd, 2);
  }
  // The player's files are not close-on-exec, and the server must not keep them.
  closefrom(kDisplayFd + 1);
  for (const char* path : paths) execv(path, argv.data());
  _exit(127);
}

enum LeaderState : uint8_t { kLeaderRunning, kLeaderEnded, kLeaderLost };

// Whether the server, a child of this process, has ended, seen without reaping it: an ended child
// stays a zombie that keeps its number, and with it its process group's, until it is reaped.
// kLeaderLost when it is no child to wait for (reaped already), which nothing here may signal.
LeaderState ServerLeaderLook(pid_t pid) {
  siginfo_t info = {};
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == EINTR ? kLeaderRunning : kLeaderLost;
  }
  return info.si_pid == pid ? kLeaderEnded : kLeaderRunning;
}

// Ends the process group that `pid`, a child of this process, leads: SIGTERM to all of it, up to
// kXServerStopGraceMs for the leader to end, then SIGKILL to what is left of the group, and only
// then is the leader reaped; its status comes back. The SIGKILL goes while the leader is unreaped
// (running, or a zombie): until it is reaped no other process can take its number, so the
// group's number still names this group, whatever is left in it. Reaped first, the leader would
// give the number up once nothing else is in its group, and the signal could reach whatever
// group took it next. Once the leader has ended nothing else in its group has a reason to run,
// and orphans that are zombies could never be told from living ones by a look at the group, so
// the wait is for the leader alone.
int ServerGroupEnd(pid_t pid) {
  kill(-pid, SIGTERM);
  LeaderState state = ServerLeaderLook(pid);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kXServerStopGraceMs);
  while (state == kLeaderRunning && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLookInterval);
    state = ServerLeaderLook(pid);
  }
  if (state == kLeaderLost) return 0;
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

enum DisplayWait : uint8_t { kDisplayReported, kDisplayMissing, kDisplayLate, kDisplayStopped };

// Waits for the line Xvfb writes on -displayfd once it listens: the display number and a newline.
// kDisplayMissing when the pipe ends first (the server died, or closed it without a word). The
// wait is a poll with a short timeout rather than a blocking read, as the capture's signal
// handlers restart an interrupted read and a stop would then go unseen.
DisplayWait DisplayNumberRead(int fd, const volatile sig_atomic_t* stopRequested,
                              std::string* number) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kXServerStartTimeoutMs);
  std::string line;
  for (;;) {
    if (StopRequested(stopRequested)) return kDisplayStopped;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= left.zero()) return kDisplayLate;
    const auto timeout =
        std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kLookInterval);
    pollfd ready = {fd, POLLIN, 0};
    const int count = poll(&ready, 1, int(timeout.count()));
    if (count < 0 && errno != EINTR) return kDisplayMissing;
    if (count <= 0) continue;
    char bytes[32];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return kDisplayMissing;
    line.append(bytes, size_t(got));
    const size_t newline = line.find('\n');
    if (newline != std::string::npos) {
      *number = line.substr(0, newline);
      return number->empty() ? kDisplayMissing : kDisplayReported;
    }
  }
}

}  // namespace

XServerStartResult XServerStart(XServer* server, uint32_t width, uint32_t height,
                                const volatile sig_atomic_t* stopRequested, std::string* error) {
  server->pid = 0;
  if (StopRequested(stopRequested)) return kXServerStopped;
  // Close-on-exec, so that no program another thread starts meanwhile holds the write end and
  // hides the end of the pipe that tells a server died.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "cannot start Xvfb: no pipe";
    return kXServerFailed;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::vector<std::string> pathTexts = ProgramPaths("Xvfb");
  std::vector<const char*> paths;
  for (const std::string& path : pathTexts) paths.push_back(path.c_str());
  // -noreset: the server would otherwise reset when its last client leaves.
  std::vector<std::string> words = {"Xvfb",       "-displayfd", std::to_string(kDisplayFd),
                                    "-screen",    "0",          screen,
                                    "+extension", "GLX",        "-nolisten",
                                    "tcp",        "-noreset"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  const pid_t capture = getpid();
  const pid_t pid = fork();
  if (pid == 0) ServerExec(fds[1], capture, paths, argv);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    *error = "cannot start Xvfb: fork failed";
    return kXServerFailed;
  }
  // The child does the same; from here on the group exists for a kill of it, even when the child
  // has not run yet.
  setpgid(pid, pid);

  std::string number;
  const DisplayWait wait = DisplayNumberRead(fds[0], stopRequested, &number);
  close(fds[0]);
  if (wait != kDisplayReported) {
    const int status = ServerGroupEnd(pid);
    // A server that died as the stop came (a Ctrl-C that reached the child before its setpgid,
    // a server ended by hand with the capture) ends a stopped start, which the caller reports as
    // the stop it is.
    if (wait == kDisplayStopped || StopRequested(stopRequested)) return kXServerStopped;
    if (wait == kDisplayLate) {
      *error = "cannot start Xvfb: it did not report its display within " +
               std::to_string(kXServerStartTimeoutMs / 1000) + " s";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      *error = "cannot start Xvfb: it is not installed (Debian's package xvfb)";
    } else {
      *error = "cannot start Xvfb with a screen of " + screen;
    }
    return kXServerFailed;
  }
  server->pid = pid;
  server->display = ":" + number;
  setenv("DISPLAY", server->display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  return kXServerStarted;
}

void XServerStop(XServer* server) {
  if (server->pid <= 0) return;
  ServerGroupEnd(server->pid);
  server->pid = 0;
}

#else

XServerStartResult XServerStart(XServer* server, uint32_t, uint32_t, const volatile sig_atomic_t*,
                                std::string*) {
  server->pid = 0;
  return kXServerStarted;
}

void XServerStop(XServer*) {}

#endif
