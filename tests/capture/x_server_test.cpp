// The capture's private X server. First XServerStart and XServerStop themselves, with stand-in
// Xvfb scripts first on the PATH: a server that never reports its display, dies, ignores SIGTERM
// or leaves a process in its group never holds the capture up nor outlives it, no signal goes to
// its ids once it is reaped, and the server gets no descriptor of the capture's but its standard
// streams and the display pipe. Then, end to
// end, qvcapture draws on the real Xvfb it starts itself, whatever DISPLAY says: with no DISPLAY at
// all, and with DISPLAY naming a server it must never connect to (a fake one this test listens on,
// which counts the clients that come). The tests themselves run under a display, so a capture
// that drew there would pass every other capture test.
#include "capture/x_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/reaped_signal_record.h"
#include "player/image_decoder.h"
#include "support/capture_demo.h"
#include "support/run_program.h"

namespace {

// A guard against a hung program, not a measure: a capture here takes seconds.
constexpr int kRunTimeoutSeconds = 300;

// A guard against a hung start or stop, not a measure: the longest wait here is the start's
// timeout, then the stop's grace.
constexpr int kHangGuardSeconds = 90;

// How long a start may take once the stop is requested: a guard well inside the start's timeout,
// which a start that misses the stop waits for, and far above the moment a stop takes.
constexpr int kStopGuardSeconds = 20;

// How long a process that was killed may still take to be gone: a guard, not a measure.
constexpr int kGoneSeconds = 10;

// Sets an environment variable, or removes it for a null value, and puts back what was there
// when it goes away.
struct EnvironmentSet {
  std::string name;
  bool had = false;
  std::string old;
  EnvironmentSet(const std::string& variable, const char* value) : name(variable) {
    const char* current = getenv(name.c_str());
    had = current != nullptr;
    if (had) old = current;
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~EnvironmentSet() {
    if (had) {
      setenv(name.c_str(), old.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  EnvironmentSet(const EnvironmentSet&) = delete;
  EnvironmentSet& operator=(const EnvironmentSet&) = delete;
};

// The start of every stand-in: it writes its process id to `pid` in its directory, which it works
// in, and finds the descriptor to report its display on in its -displayfd argument; Report writes
// display 99 there as Xvfb does.
constexpr char kStandInPrelude[] = R"(
echo $$ > pid
while [ $# -gt 0 ]; do
  if [ "$1" = -displayfd ]; then fd=$2; fi
  shift
done
Report() { eval "echo 99 >&$fd"; }
)";

// A stand-in Xvfb made of `body` (after kStandInPrelude) in a scratch directory put first on the
// PATH, or, for a null body, a PATH of that directory alone with no Xvfb in it. DISPLAY and
// SDL_VIDEODRIVER, which a start sets, are put back afterwards. The server is a child of this
// process, and this process adopts the orphans of the stand-ins meanwhile, so that all they start
// stays its own to see end; whatever is left when the object goes away is killed.
struct StandInXvfb {
  OrphansAdopted adopted;
  ScratchDir dir;
  EnvironmentSet display{"DISPLAY", getenv("DISPLAY")};
  EnvironmentSet videoDriver{"SDL_VIDEODRIVER", getenv("SDL_VIDEODRIVER")};
  std::unique_ptr<EnvironmentSet> path;

  explicit StandInXvfb(const char* body);
  ~StandInXvfb();
  StandInXvfb(const StandInXvfb&) = delete;
  StandInXvfb& operator=(const StandInXvfb&) = delete;

  std::string ScriptPath() const { return dir.File("Xvfb"); }
  // The id written to the file `name`, 0 while there is none.
  pid_t Pid(const char* name) const;
};

StandInXvfb::StandInXvfb(const char* body) {
  const char* oldPath = getenv("PATH");
  std::string newPath = dir.path;
  if (body) {
    const std::string script =
        "#!/bin/sh\ncd '" + dir.path + "' || exit 1\n" + kStandInPrelude + body + "\n";
    EXPECT_TRUE(WriteFileBytes(ScriptPath(), script));
    EXPECT_EQ(chmod(ScriptPath().c_str(), 0755), 0);
    if (oldPath) newPath += std::string(":") + oldPath;
  }
  path = std::make_unique<EnvironmentSet>("PATH", newPath.c_str());
}

StandInXvfb::~StandInXvfb() {
  EXPECT_TRUE(ChildrenKillAll(kHangGuardSeconds)) << "a stand-in still runs";
}

pid_t StandInXvfb::Pid(const char* name) const {
  const std::string text = ReadFileBytes(dir.File(name));
  return text.find('\n') == std::string::npos ? 0 : pid_t(atoi(text.c_str()));
}

// Runs `call` on this thread (a server's parent-death signal follows the thread that started it)
// and, should it not return within `seconds`, kills what the stand-ins left (the server, then each
// process that its end hands to this process) until it does. True when it returned by itself.
bool ReturnsByItself(int seconds, const std::function<void()>& call) {
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  bool killed = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (returned.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) return;
    killed = true;
    do {
      ChildrenSignal(SIGKILL);
    } while (!returned.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }));
  });
  call();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  returned.notify_one();
  guard.join();
  return !killed;
}

// The stop flag, set as the capture's signal handlers set theirs.
volatile sig_atomic_t stopSignal = 0;
void StopHandler(int signal) { stopSignal = signal; }

// Installs StopHandler for SIGUSR1 with the capture's restarting semantics, and puts back the
// handler that was there.
struct StopHandlerInstalled {
  struct sigaction old = {};
  StopHandlerInstalled() {
    stopSignal = 0;
    struct sigaction action = {};
    action.sa_handler = StopHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, &old);
  }
  ~StopHandlerInstalled() { sigaction(SIGUSR1, &old, nullptr); }
  StopHandlerInstalled(const StopHandlerInstalled&) = delete;
  StopHandlerInstalled& operator=(const StopHandlerInstalled&) = delete;
};

// A start that ends without a display ends at once, or at the stop, or after its timeout, and
// leaves nothing of the server running nor DISPLAY changed; the server's group is signalled only
// while the server is not yet reaped.
TEST(XServerStart, EndsWithoutADisplay) {
  struct Case {
    const char* name;
    const char* body;  // null: no Xvfb on the PATH
    bool stop;         // a signal asks to stop once the stand-in runs
    XServerStartResult result;
    const char* error;
  };
  const Case cases[] = {
      {"NotInstalled", nullptr, false, kXServerFailed,
       "cannot start Xvfb: it is not installed (Debian's package xvfb)"},
      {"EndsWithoutReporting", "exit 1", false, kXServerFailed,
       "cannot start Xvfb with a screen of 32x24x24"},
      {"ClosesThePipeAndRuns", "eval \"exec $fd>&-\"\nexec sleep 95", false, kXServerFailed,
       "cannot start Xvfb with a screen of 32x24x24"},
      {"StoppedWhileSilent", "exec sleep 95", true, kXServerStopped, ""},
      {"SilentUntilTheTimeout", "exec sleep 95", false, kXServerFailed,
       "cannot start Xvfb: it did not report its display within 30 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInXvfb standIn(c.body);
    ReapedSignalRecord record;
    StopHandlerInstalled handler;
    const std::string displayBefore = getenv("DISPLAY") ? getenv("DISPLAY") : "(none)";
    const pthread_t caller = pthread_self();
    std::thread stopper;
    if (c.stop) {
      stopper = std::thread([&] {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds);
        while (standIn.Pid("pid") == 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pthread_kill(caller, SIGUSR1);
      });
    }
    XServer server = {0, ""};
    std::string error;
    XServerStartResult result = kXServerStarted;
    EXPECT_TRUE(ReturnsByItself(c.stop ? kStopGuardSeconds : kHangGuardSeconds, [&] {
      result = XServerStart(&server, 32, 24, c.stop ? &stopSignal : nullptr, &error);
    }));
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(server.pid, 0);
    EXPECT_EQ(getenv("DISPLAY") ? getenv("DISPLAY") : "(none)", displayBefore);
    EXPECT_TRUE(ChildrenEnd(kGoneSeconds)) << "the stand-in runs on";
    XServerStop(&server);
    EXPECT_EQ(record.Strays(), "");
  }
}

// A stop ends the server and everything in its group within seconds, whatever it does with
// SIGTERM, and signals the group only while the server is not yet reaped; a second stop does
// nothing.
TEST(XServerStop, EndsTheServerWhateverItDoes) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"EndsOnSigterm", "Report\nexec sleep 95"},
      {"IgnoresSigterm", "trap '' TERM\nReport\nexec sleep 95"},
      // The process it leaves ignores SIGTERM from its start, as it inherits the ignoring.
      {"LeavesAProcessInItsGroup",
       "trap '' TERM\nsleep 95 &\ntrap - TERM\nReport\nexec sleep 95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInXvfb standIn(c.body);
    ReapedSignalRecord record;
    XServer server = {0, ""};
    std::string error;
    XServerStartResult result = kXServerFailed;
    ASSERT_TRUE(ReturnsByItself(kHangGuardSeconds,
                                [&] { result = XServerStart(&server, 32, 24, nullptr, &error); }));
    ASSERT_EQ(result, kXServerStarted) << error;
    EXPECT_EQ(server.display, ":99");
    EXPECT_STREQ(getenv("DISPLAY"), ":99");
    EXPECT_STREQ(getenv("SDL_VIDEODRIVER"), "x11");
    EXPECT_EQ(server.pid, standIn.Pid("pid"));

    EXPECT_TRUE(ReturnsByItself(kHangGuardSeconds, [&] { XServerStop(&server); }));
    EXPECT_EQ(server.pid, 0);
    EXPECT_TRUE(ChildrenEnd(kGoneSeconds)) << "the stand-in's group runs on";
    XServerStop(&server);
    EXPECT_EQ(record.Strays(), "");
  }
}

// The server holds /dev/null as its standard streams and the display pipe on descriptor 3, and
// none of the capture's files, though the player opens its package without close-on-exec.
TEST(XServerStart, HandsTheServerOnlyItsStandardStreamsAndTheDisplayPipe) {
  StandInXvfb standIn(
      "find /proc/$$/fd -mindepth 1 -fprintf fds '%f %l\\n'\nReport\n"
      "exec sleep 95");
  ASSERT_TRUE(WriteFileBytes(standIn.dir.File("demo.dpk"), "a package"));
  // Above descriptor 3, which the display pipe would take over in the server.
  const int opened = open(standIn.dir.File("demo.dpk").c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  const int package = fcntl(opened, F_DUPFD, 10);
  close(opened);
  ASSERT_GE(package, 10);
  XServer server = {0, ""};
  std::string error;
  XServerStartResult result = kXServerFailed;
  EXPECT_TRUE(ReturnsByItself(kHangGuardSeconds,
                              [&] { result = XServerStart(&server, 32, 24, nullptr, &error); }));
  close(package);
  ASSERT_EQ(result, kXServerStarted) << error;
  EXPECT_TRUE(ReturnsByItself(kHangGuardSeconds, [&] { XServerStop(&server); }));

  // The shell keeps its script open for itself; that one is the stand-in's own.
  std::map<int, std::string> held;
  std::istringstream lines(ReadFileBytes(standIn.dir.File("fds")));
  int fd = -1;
  std::string target;
  while (lines >> fd >> target) {
    if (target != standIn.ScriptPath()) held[fd] = target;
  }
  ASSERT_EQ(held.size(), 4u) << ReadFileBytes(standIn.dir.File("fds"));
  for (int standard : {0, 1, 2}) {
    EXPECT_EQ(held[standard], "/dev/null") << "descriptor " << standard;
  }
  EXPECT_EQ(held[3].rfind("pipe:", 0), 0u) << held[3];
}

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
// accepts every connection, counts it and refuses it as a real server refuses a client (see
// ConnectionRefuse), so that a client fails to open the display. Its lock file /tmp/.X<number>-lock, holding this process's id as X servers write it,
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
  void ConnectionRefuse(int client);
  bool BytesRead(int client, std::string* bytes, size_t count);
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
      ConnectionRefuse(client);
      close(client);
    }
  }
}

// A guard against a client that neither speaks nor goes, not a measure.
constexpr int kClientGuardMs = 20000;

// Reads `count` more bytes from the client onto `bytes`; false when it closes first, the fake is
// stopped, or the client is silent for kClientGuardMs.
bool FakeXServer::BytesRead(int client, std::string* bytes, size_t count) {
  while (count > 0) {
    pollfd fds[2] = {{client, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    const int ready = poll(fds, 2, kClientGuardMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return false;
    char chunk[256];
    const ssize_t got = read(client, chunk, std::min(count, sizeof chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes->append(chunk, size_t(got));
    count -= size_t(got);
  }
  return true;
}

// Refuses a client as an X server does: reads its whole connection setup request, answers
// "Failed" with a reason, in the byte order the client chose, and holds the connection until the
// client closes it. Xlib then says the server refused it and the client's open of the display
// fails, on every order of events: closed at once instead, the connection would fail a client
// that writes its request after the close with SIGPIPE, which ends it rather than its own error
// handling.
void FakeXServer::ConnectionRefuse(int client) {
  // The request: byte order ('B' or 'l'), an unused byte, the protocol version (2 x 2 bytes), the
  // lengths of the authorization's name and data (2 bytes each), 2 unused bytes, then the name and
  // the data, each padded to 4 bytes.
  std::string request;
  if (!BytesRead(client, &request, 12)) return;
  const bool bigEndian = request[0] == 'B';
  const auto Card16 = [&](size_t at) {
    const unsigned first = uint8_t(request[at]);
    const unsigned second = uint8_t(request[at + 1]);
    return bigEndian ? first << 8 | second : second << 8 | first;
  };
  const auto Padded = [](size_t size) { return (size + 3) / 4 * 4; };
  if (!BytesRead(client, &request, Padded(Card16(6)) + Padded(Card16(8)))) return;

  // The answer: 0 (Failed), the reason's length, the protocol version 11.0, the length of what
  // follows in 4-byte units, then the reason, padded.
  const std::string reason = "refused by the fake X server of a test";
  const size_t padded = Padded(reason.size());
  const auto Card16Bytes = [&](unsigned value) {
    const char high = char(value >> 8);
    const char low = char(value & 0xff);
    return bigEndian ? std::string{high, low} : std::string{low, high};
  };
  std::string answer = std::string{0, char(reason.size())} + Card16Bytes(11) + Card16Bytes(0) +
                       Card16Bytes(unsigned(padded / 4)) + reason +
                       std::string(padded - reason.size(), '\0');
  // MSG_NOSIGNAL: a client that went meanwhile must not end this test program with SIGPIPE.
  for (size_t sent = 0; sent < answer.size();) {
    const ssize_t done = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    sent += size_t(done);
  }
  // Whatever the client still writes is read until it closes the connection.
  std::string rest;
  while (BytesRead(client, &rest, 1)) {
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

  // The fake is seen: the player, which draws on DISPLAY, connects, is refused and fails to open
  // its window.
  const ProgramResult player = RunProgram(QV_PLAYER_EXE, {}, dir.path, {display}, 60);
  EXPECT_EQ(player.status, 1) << player.out << player.err;
  ASSERT_GT(fake.connections.load(), 0) << "the player did not reach the fake X server";
  fake.connections = 0;

  ExpectRampCapture(dir.path, {display});
  EXPECT_EQ(fake.connections.load(), 0);
}

}  // namespace
