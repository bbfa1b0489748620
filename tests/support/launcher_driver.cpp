#include "support/launcher_driver.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would clash with names in gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kLauncherWidth = 313;
constexpr int kLauncherHeight = 384;
// How long a wait for the launcher may take before the test fails; generous, since the machine
// running the tests may be busy.
constexpr auto kWaitDeadline = std::chrono::seconds(20);
constexpr auto kWaitStep = std::chrono::milliseconds(5);
// The launcher's loop blocks once per iteration in its 30 ms sleep and at most once more for the
// pointer query's reply. Four voluntary context switches after a change of the pointer therefore
// include one whole iteration that saw it, however long the scheduler keeps the launcher waiting.
constexpr long kSwitchesForOnePoll = 4;

// The voluntary context switches of the process so far, or -1 once it has ended.
long VoluntarySwitches(pid_t pid) {
  std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  const char* key = "\nvoluntary_ctxt_switches:";
  size_t at = status.find(key);
  if (at == std::string::npos) return -1;
  return strtol(status.c_str() + at + strlen(key), nullptr, 10);
}

bool Zombie(pid_t pid) {
  std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
  return status.empty() || status.find("\nState:\tZ") != std::string::npos;
}

// Waits until the launcher has run a whole poll since the call, or has ended.
void WaitForLauncherPoll(const LauncherSession& session) {
  long start = VoluntarySwitches(session.pid);
  auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
  while (start >= 0 && !Zombie(session.pid)) {
    long now = VoluntarySwitches(session.pid);
    if (now < 0 || now - start >= kSwitchesForOnePoll) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the launcher did not poll within the deadline";
      return;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
}

// Waits until the pointer stands at window pixel (x, y).
void WaitForPointer(const LauncherSession& session, int x, int y) {
  Display* display = XOpenDisplay(session.display.c_str());
  if (!display) {
    ADD_FAILURE() << "cannot open display " << session.display;
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
  for (;;) {
    Window root, child;
    int rootX = 0, rootY = 0, windowX = -1, windowY = -1;
    unsigned int mask = 0;
    XQueryPointer(display, session.window, &root, &child, &rootX, &rootY, &windowX, &windowY,
                  &mask);
    if (windowX == x && windowY == y) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the pointer did not reach " << x << ", " << y;
      break;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
  XCloseDisplay(display);
}

std::string Xdotool(const LauncherSession& session, const std::string& command) {
  std::string line =
      "DISPLAY=" + session.display + " timeout 20 xdotool " + command + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

void RaiseAndMove(LauncherSession* session, int x, int y) {
  std::string window = std::to_string(session->window);
  Xdotool(*session, "windowraise " + window + " mousemove --window " + window + " " +
                        std::to_string(x) + " " + std::to_string(y));
}

std::string SlurpAndRemove(const std::string& path) {
  std::string text = ReadFileBytes(path);
  unlink(path.c_str());
  return text;
}

}  // namespace

LauncherSession::~LauncherSession() {
  // A pid still set is a child not yet reaped (LauncherFinish clears it as it reaps), so the
  // number is still the program's even when it has ended meanwhile.
  if (pid > 0) {
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!outPath.empty()) unlink(outPath.c_str());
  if (!errPath.empty()) unlink(errPath.c_str());
  if (lockFd >= 0) close(lockFd);
  if (watcher) XCloseDisplay(watcher);
}

int LauncherCornerLock(const std::string& display) {
  std::string lockPath = "/tmp/qv-pointer-" + display + ".lock";
  int fd = open(lockPath.c_str(), O_CREAT | O_RDWR, 0666);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << lockPath;
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool LauncherStart(LauncherSession* session, const std::string& program,
                   const std::vector<std::string>& args, const std::string& dir,
                   const std::vector<std::string>& env, const std::string& display) {
  const char* shared = getenv("DISPLAY");
  session->display = !display.empty() ? display : (shared ? shared : "");
  if (session->display.empty()) {
    ADD_FAILURE() << "no DISPLAY: run under xvfb-run -a";
    return false;
  }
  session->lockFd = LauncherCornerLock(session->display);
  if (session->lockFd < 0) return false;

  char outTemplate[] = "/tmp/qvlaunch-out-XXXXXX";
  char errTemplate[] = "/tmp/qvlaunch-err-XXXXXX";
  int outFd = mkstemp(outTemplate);
  int errFd = mkstemp(errTemplate);
  if (outFd < 0 || errFd < 0) return false;
  session->outPath = outTemplate;
  session->errPath = errTemplate;

  std::vector<std::string> fullEnv = {"DISPLAY=" + session->display};
  // On the shared display, keep clear of the corner where other tests open their windows.
  if (display.empty()) fullEnv.push_back("SDL_VIDEO_WINDOW_POS=1560,780");
  fullEnv.insert(fullEnv.end(), env.begin(), env.end());

  const pid_t child = fork();
  if (child == 0) ExecProgramInChild(program, args, dir, fullEnv, outFd, errFd);
  close(outFd);
  close(errFd);
  if (child < 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << strerror(errno);
    return false;
  }
  session->pid = child;

  // One search at a time until the window is mapped: a single waiting search gives up when a
  // window it looks at goes away while the program starts.
  auto deadline = std::chrono::steady_clock::now() + kWaitDeadline;
  while (session->window == 0 && std::chrono::steady_clock::now() < deadline &&
         !Zombie(session->pid)) {
    std::string found =
        Xdotool(*session, "search --onlyvisible --pid " + std::to_string(session->pid));
    session->window = strtoul(found.c_str(), nullptr, 10);
    if (session->window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (session->window == 0) {
    ADD_FAILURE() << "no launcher window appeared for " << program
                  << "; it wrote: " << ReadFileBytes(session->outPath)
                  << ReadFileBytes(session->errPath);
    return false;
  }
  // The panel is drawn just before the launcher starts polling.
  while (std::chrono::steady_clock::now() < deadline && !Zombie(session->pid)) {
    std::vector<uint8_t> picture = LauncherScreenshot(session);
    bool drawn = false;
    for (uint8_t byte : picture) drawn = drawn || byte != 0;
    if (drawn) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  WaitForLauncherPoll(*session);
  return true;
}

void LauncherMoveTo(LauncherSession* session, int x, int y) {
  RaiseAndMove(session, x, y);
  WaitForPointer(*session, x, y);
  WaitForLauncherPoll(*session);
}

void LauncherPress(LauncherSession* session, int x, int y) {
  LauncherMoveTo(session, x, y);
  Xdotool(*session, "mousedown 1");
  // Held until the launcher has polled with the button down.
  WaitForLauncherPoll(*session);
}

void LauncherRelease(LauncherSession* session) {
  Xdotool(*session, "mouseup 1");
  WaitForLauncherPoll(*session);
}

void LauncherClick(LauncherSession* session, int x, int y) {
  LauncherPress(session, x, y);
  LauncherRelease(session);
}

void LauncherClickStart(LauncherSession* session) { LauncherClick(session, 223, 185); }

void LauncherCloseWindow(LauncherSession* session) {
  Display* display = XOpenDisplay(session->display.c_str());
  if (!display) {
    ADD_FAILURE() << "cannot open display " << session->display;
    return;
  }
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = session->window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, session->window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

std::vector<uint8_t> LauncherScreenshot(LauncherSession* session) {
  std::vector<uint8_t> rgb;
  Display* display = XOpenDisplay(session->display.c_str());
  if (!display) {
    ADD_FAILURE() << "cannot open display " << session->display;
    return rgb;
  }
  XRaiseWindow(display, session->window);
  XSync(display, False);
  // Read the screen where the window lies, so what is checked is what a person would see.
  Window root = DefaultRootWindow(display);
  int rootX = 0, rootY = 0;
  Window child;
  XTranslateCoordinates(display, session->window, root, 0, 0, &rootX, &rootY, &child);
  XImage* image =
      XGetImage(display, root, rootX, rootY, kLauncherWidth, kLauncherHeight, AllPlanes, ZPixmap);
  if (!image) {
    ADD_FAILURE() << "cannot read the launcher window";
    XCloseDisplay(display);
    return rgb;
  }
  rgb.reserve(static_cast<size_t>(kLauncherWidth) * kLauncherHeight * 3);
  for (int y = 0; y < kLauncherHeight; y++) {
    for (int x = 0; x < kLauncherWidth; x++) {
      unsigned long pixel = XGetPixel(image, x, y);
      rgb.push_back(static_cast<uint8_t>((pixel & image->red_mask) >> 16));
      rgb.push_back(static_cast<uint8_t>((pixel & image->green_mask) >> 8));
      rgb.push_back(static_cast<uint8_t>(pixel & image->blue_mask));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  return rgb;
}

void LauncherWatchWindowSize(LauncherSession* session) {
  session->watcher = XOpenDisplay(session->display.c_str());
  if (!session->watcher) {
    ADD_FAILURE() << "cannot open display " << session->display;
    return;
  }
  // SDL replaces the launcher's top-level window with a new one for OpenGL, so watch every
  // top-level window and keep those of the program's own X connection.
  XSelectInput(session->watcher, DefaultRootWindow(session->watcher), SubstructureNotifyMask);
  XSync(session->watcher, False);
}

std::pair<int, int> LauncherLastWindowSize(LauncherSession* session) {
  std::pair<int, int> size(0, 0);
  if (!session->watcher) return size;
  // Windows made by one client share the bits above the server's resource mask, which is 0x1FFFFF
  // for a server that takes the default 256 clients, as Xvfb does.
  const XID clientBits = ~static_cast<XID>(0x1FFFFF);
  XSync(session->watcher, False);
  while (XPending(session->watcher) > 0) {
    XEvent event;
    XNextEvent(session->watcher, &event);
    if (event.type == ConfigureNotify &&
        (event.xconfigure.window & clientBits) == (session->window & clientBits)) {
      size = {event.xconfigure.width, event.xconfigure.height};
    }
  }
  return size;
}

ProgramResult LauncherFinish(LauncherSession* session, int timeoutSeconds) {
  ProgramResult result;
  if (session->pid <= 0) {
    ADD_FAILURE() << "no program of the session to wait for";
    return result;
  }
  result.status = ChildWait(session->pid, timeoutSeconds, &result.timedOut);
  session->pid = -1;
  result.out = SlurpAndRemove(session->outPath);
  result.err = SlurpAndRemove(session->errPath);
  session->outPath.clear();
  session->errPath.clear();
  close(session->lockFd);
  session->lockFd = -1;
  return result;
}

ProgramResult RunPastLauncher(const std::string& program, const std::vector<std::string>& args,
                              const std::string& dir, const std::vector<std::string>& env) {
  LauncherSession session;
  if (!LauncherStart(&session, program, args, dir, env)) return ProgramResult();
  LauncherClickStart(&session);
  return LauncherFinish(&session);
}

// Xvfb writes the number and its newline in two writes and treats a failed second write as fatal,
// so the pipe must stay open until the newline has arrived: a reader that closed it after the
// digits would kill the server it had just been told about, and the number, free again, could go
// to another test's server.
std::string ReadAnnouncedDisplay(int fd) {
  std::string number;
  char c = 0;
  for (;;) {
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    if (c == '\n') break;
    number += c;
  }
  return number.empty() ? "" : ":" + number;
}

PrivateXServer::PrivateXServer(const std::string& screen, const std::vector<std::string>& env) {
  char logTemplate[] = "/tmp/qvxvfb-log-XXXXXX";
  int logFd = mkstemp(logTemplate);
  int fds[2];
  if (logFd < 0 || pipe(fds) != 0) {
    ADD_FAILURE() << "cannot make the pipe or log for Xvfb";
    if (logFd >= 0) close(logFd);
    return;
  }
  logPath = logTemplate;
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int nullFd = open("/dev/null", O_RDWR);
    dup2(nullFd, 0);
    dup2(logFd, 1);
    dup2(logFd, 2);
    for (const std::string& entry : env) putenv(strdup(entry.c_str()));
    std::string fd = std::to_string(fds[1]);
    // -noreset: without it the server resets whenever its last client leaves (each xdotool
    // call is one), and a player connecting in that moment waits for a window that never comes.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  close(logFd);
  if (pid < 0) {
    ADD_FAILURE() << "cannot start Xvfb: " << strerror(errno);
    close(fds[0]);
    return;
  }
  display = ReadAnnouncedDisplay(fds[0]);
  close(fds[0]);
  // The server listens before it announces its number, so the first client is taken at once.
  // Its end is looked at without reaping it: the destructor signals it, so the number must stay
  // the server's until the destructor's own wait.
  Display* probe = display.empty() ? nullptr : XOpenDisplay(display.c_str());
  if (probe) XCloseDisplay(probe);
  if (!probe || ChildHasEnded(pid)) {
    ADD_FAILURE() << "Xvfb did not start on " << (display.empty() ? "a display" : display)
                  << "; it wrote: " << ReadFileBytes(logPath);
    display.clear();
  }
}

PrivateXServer::~PrivateXServer() {
  // Nothing else reaps the server, so until the wait below its number is still its own.
  if (pid > 0) {
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!logPath.empty()) unlink(logPath.c_str());
}
