// The test support's own private X servers: what a test that needs a display of its own relies on.
#include "support/launcher_driver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

struct AnnounceCase {
  const char* name;
  std::vector<std::string> writes;  // each written on its own, a pause between them
  const char* expected;
};

// An X server announces its display in pieces (Xvfb writes the digits, then the newline); the
// reader takes all of it and leaves the pipe open until the last piece, whose write must succeed.
TEST(XServerAnnouncement, ReadsThroughTheNewlineAndKeepsThePipeOpenUntilThen) {
  signal(SIGPIPE, SIG_IGN);  // a write into a closed pipe then fails with EPIPE instead
  const AnnounceCase cases[] = {
      {"digits then newline", {"7", "\n"}, ":7"},
      {"two-digit number in pieces", {"1", "2", "\n"}, ":12"},
      {"all at once", {"42\n"}, ":42"},
      {"writer ends before the newline", {"3"}, ""},
      {"writer ends without a word", {}, ""},
  };
  for (const AnnounceCase& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    bool everyWriteWhole = true;
    std::thread writer([&] {
      for (const std::string& piece : c.writes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        everyWriteWhole = everyWriteWhole && write(fds[1], piece.data(), piece.size()) ==
                                                 static_cast<ssize_t>(piece.size());
      }
      close(fds[1]);
    });
    std::string display = ReadAnnouncedDisplay(fds[0]);
    close(fds[0]);
    writer.join();
    EXPECT_EQ(display, c.expected);
    EXPECT_TRUE(everyWriteWhole);
  }
}

// A connection to the server of `display` (":N") through its local socket, without a word of the
// X protocol: the server holds it open as long as it runs. -1 when it cannot be made.
int ServerSocketConnect(const std::string& display) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", display.c_str() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end of `fd` closes within `seconds`.
bool ClosesWithin(int fd, int seconds) {
  pollfd entry = {fd, POLLIN, 0};
  char byte;
  return poll(&entry, 1, seconds * 1000) == 1 && read(fd, &byte, 1) <= 0;
}

TEST(PrivateXServer, AnswersOnItsDisplayAndStopsWithTheObject) {
  int connection = -1;
  {
    PrivateXServer server("320x240x24", {});
    ASSERT_FALSE(server.display.empty());
    // The announced server is the one that answers, and it lives on after the announcement.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ChildHasEnded(server.pid));
    ProgramResult run = RunProgram("/usr/bin/xdpyinfo", {"-display", server.display}, "/", {}, 20);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("dimensions:    320x240 pixels"), std::string::npos) << run.out;
    connection = ServerSocketConnect(server.display);
    ASSERT_GE(connection, 0);
  }
  // The server has gone when its connection closes. Its display number is free from then on and
  // another test's server may take it at once, so asking the display again proves nothing.
  EXPECT_TRUE(ClosesWithin(connection, 10));
  close(connection);
}

// ---- the programs a test starts ----

// Whether `pid` is still a child of this process that no wait has reaped, which is what lets a
// test signal it by number.
bool Unreaped(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A child's end is seen without reaping it, so the child can still be signalled after the look;
// the wait then reaps it once, killing it first when it outlives its time, and gives its status.
TEST(ChildProcess, EndSeenWithoutReapingThenWaitedForOnce) {
  struct Case {
    const char* name;
    const char* script;
    int timeoutSeconds;
    int status;
    bool timedOut;
  };
  const Case cases[] = {
      {"exits with a status", "exit 7", 20, 7, false},
      {"ended by a signal", "kill -TERM $$", 20, -1, false},
      {"outlives its time", "exec sleep 30", 1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", c.script, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    if (!c.timedOut) {
      while (!ChildHasEnded(pid) &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_TRUE(ChildHasEnded(pid));
    } else {
      EXPECT_FALSE(ChildHasEnded(pid));
    }
    EXPECT_TRUE(Unreaped(pid)) << "the look reaped the child";
    bool timedOut = false;
    EXPECT_EQ(ChildWait(pid, c.timeoutSeconds, &timedOut), c.status);
    EXPECT_EQ(timedOut, c.timedOut);
    EXPECT_FALSE(Unreaped(pid));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

}  // namespace
