// The test support's own private X servers: what a test that needs a display of its own relies on.
#include "support/launcher_driver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

TEST(PrivateXServer, AnswersOnItsDisplayAndStopsWithTheObject) {
  std::string display;
  {
    PrivateXServer server("320x240x24", {});
    ASSERT_FALSE(server.display.empty());
    display = server.display;
    // The announced server is the one that answers, and it lives on after the announcement.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ChildHasEnded(server.pid));
    ProgramResult run = RunProgram("/usr/bin/xdpyinfo", {"-display", display}, "/", {}, 20);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("dimensions:    320x240 pixels"), std::string::npos) << run.out;
  }
  ProgramResult after = RunProgram("/usr/bin/xdpyinfo", {"-display", display}, "/", {}, 20);
  EXPECT_NE(after.status, 0) << after.out;
}

// ---- the programs a test starts ----

// Whether `pid` is still a child of this process that no wait has reaped, which is what lets a
// test signal it by number.
bool Unreaped(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A child's end is seen without reaping it, so the child can still be signalled after the look;
// the finish reaps it once, killing it first when it outlives its time, and gives its status.
TEST(ChildProcess, EndSeenWithoutReapingThenFinishedOnce) {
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
    EXPECT_EQ(ChildFinish(pid, c.timeoutSeconds, &timedOut), c.status);
    EXPECT_EQ(timedOut, c.timedOut);
    EXPECT_FALSE(Unreaped(pid));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

}  // namespace
