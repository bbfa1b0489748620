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
    EXPECT_EQ(waitpid(server.pid, nullptr, WNOHANG), 0);
    ProgramResult run = RunProgram("/usr/bin/xdpyinfo", {"-display", display}, "/", {}, 20);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("dimensions:    320x240 pixels"), std::string::npos) << run.out;
  }
  ProgramResult after = RunProgram("/usr/bin/xdpyinfo", {"-display", display}, "/", {}, 20);
  EXPECT_NE(after.status, 0) << after.out;
}

}  // namespace
