// qvcapture draws on an X server it starts itself, whatever DISPLAY says: with no DISPLAY at all,
// and with DISPLAY naming a server it must never connect to (a fake one this test listens on,
// which counts the clients that come). The tests themselves run under a display, so a capture
// that drew there would pass every other capture test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player/image_decoder.h"
#include "support/capture_demo.h"
#include "support/run_program.h"

namespace {

// A guard against a hung program, not a measure: a capture here takes seconds.
constexpr int kRunTimeoutSeconds = 300;

// The red of a PNG's pixel (x, y), -1 when the file is no picture of width x height.
int PngRed(const std::string& path, int width, int height, int x, int y) {
  const std::string bytes = ReadFileBytes(path);
  int w = 0, h = 0, channels = 0;
  uint8_t* pixels = ImageDecode(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()),
                                &w, &h, &channels);
  if (!pixels) return -1;
  const int red = w == width && h == height ? pixels[(size_t(y) * w + x) * channels] : -1;
  ImageFree(pixels);
  return red;
}

// Captures the ramp demo from 2.0 s to 2.5 s at 10 fps and 32 x 24 into `dir`/out, with the extra
// environment entries, and checks the run and its five frames (reds 55, 65, ..., 95).
void ExpectRampCapture(const std::string& dir, const std::vector<std::string>& env) {
  const ProgramResult run = RunProgram(QV_CAPTURE_EXE,
                                       {"--size", "32x24", "--no-antialiasing", "--from", "2.0",
                                        "--to", "2.5", "--fps", "10", "out"},
                                       dir, env, kRunTimeoutSeconds);
  EXPECT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> frames;
  for (uint32_t i = 0; i < 5; ++i) frames.push_back(FrameName(i));
  ASSERT_EQ(Entries(dir + "/out"), frames);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(PngRed(dir + "/out/" + FrameName(i), 32, 24, 16, 12), int(200 + 10 * i - kRampZero))
        << "frame " << i;
  }
}

// Removes DISPLAY from this process's environment, which the programs it runs inherit, and puts
// it back when it goes away.
struct DisplayRemoved {
  bool had = false;
  std::string value;
  DisplayRemoved() {
    const char* display = getenv("DISPLAY");
    had = display != nullptr;
    if (had) value = display;
    unsetenv("DISPLAY");
  }
  ~DisplayRemoved() {
    if (had) setenv("DISPLAY", value.c_str(), 1);
  }
  DisplayRemoved(const DisplayRemoved&) = delete;
  DisplayRemoved& operator=(const DisplayRemoved&) = delete;
};

// A fake X server on display :number: it listens where Xlib and xcb look for a local display on
// Linux (the abstract socket "\0/tmp/.X11-unix/X<number>" first, then the file of that name),
// accepts every connection, counts it and closes it at once, so that a client fails to open the
// display. Its lock file /tmp/.X<number>-lock, holding this process's id as X servers write it,
// keeps every real server off the number, Xvfb's -displayfd search included. `number` is -1 when
// no free number was found.
struct FakeXServer {
  int number = -1;
  int listeners[2] = {-1, -1};
  int stopPipe[2] = {-1, -1};
  std::atomic<int> connections{0};
  std::thread acceptor;

  FakeXServer();
  ~FakeXServer();
  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;

  std::string Display() const { return ":" + std::to_string(number); }
  std::string LockPath() const { return "/tmp/.X" + std::to_string(number) + "-lock"; }
  std::string SocketPath() const { return "/tmp/.X11-unix/X" + std::to_string(number); }
  void Accept();
};

// A Unix socket listening at `path`, under the abstract name of that text when `abstract`; -1
// when the name is taken.
int UnixSocketListen(const std::string& path, bool abstract) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte and is as long as the length given says.
  const size_t offset = abstract ? 1 : 0;
  memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

FakeXServer::FakeXServer() {
  if (pipe2(stopPipe, O_CLOEXEC) != 0) return;
  // Xvfb makes the directory when it is missing; world-writable and sticky as it makes it.
  if (mkdir("/tmp/.X11-unix", 01777) == 0) chmod("/tmp/.X11-unix", 01777);
  // Far above the numbers Xvfb -displayfd and xvfb-run -a try first, spread by process id so that
  // copies of this test running at once seldom meet; the lock file settles who has a number.
  const int first = 5000 + int(getpid() % 1000) * 10;
  for (int candidate = first; candidate < first + 200 && number < 0; ++candidate) {
    const std::string lockPath = "/tmp/.X" + std::to_string(candidate) + "-lock";
    const int lock = open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lock < 0) continue;
    char pid[16];
    snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
    const bool locked = write(lock, pid, 11) == 11;
    close(lock);
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(candidate);
    struct stat info;
    if (locked && lstat(socketPath.c_str(), &info) != 0 && errno == ENOENT) {
      listeners[0] = UnixSocketListen(socketPath, true);
      listeners[1] = listeners[0] >= 0 ? UnixSocketListen(socketPath, false) : -1;
      if (listeners[1] >= 0) {
        number = candidate;
        break;
      }
      if (listeners[0] >= 0) close(listeners[0]);
      listeners[0] = -1;
    }
    unlink(lockPath.c_str());
  }
  if (number >= 0) acceptor = std::thread([this] { Accept(); });
}

void FakeXServer::Accept() {
  pollfd fds[3] = {{listeners[0], POLLIN, 0}, {listeners[1], POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const int client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections;
      close(client);
    }
  }
}

FakeXServer::~FakeXServer() {
  if (acceptor.joinable()) {
    const char stop = 0;
    if (write(stopPipe[1], &stop, 1) == 1) acceptor.join();
  }
  for (int fd : {listeners[0], listeners[1], stopPipe[0], stopPipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (number >= 0) {
    unlink(SocketPath().c_str());
    unlink(LockPath().c_str());
  }
}

TEST(CaptureXServer, DrawsWithNoDisplaySet) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), RampDemoPackage("")));
  DisplayRemoved removed;
  ExpectRampCapture(dir.path, {});
}

TEST(CaptureXServer, NeverConnectsToTheDisplayNamed) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), RampDemoPackage("")));
  FakeXServer fake;
  ASSERT_GE(fake.number, 0) << "no free display number for the fake X server";
  const std::string display = "DISPLAY=" + fake.Display();

  // The fake is seen: the player, which draws on DISPLAY, connects and fails to open its window.
  const ProgramResult player = RunProgram(QV_PLAYER_EXE, {}, dir.path, {display}, 60);
  EXPECT_EQ(player.status, 1) << player.out << player.err;
  ASSERT_GT(fake.connections.load(), 0) << "the player did not reach the fake X server";
  fake.connections = 0;

  ExpectRampCapture(dir.path, {display});
  EXPECT_EQ(fake.connections.load(), 0);
}

}  // namespace
