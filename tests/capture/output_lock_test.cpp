// The lock of a capture's output: never taken through what stands at its name (a link, a directory,
// a pipe), one holder at a time, taken over from a holder that was killed or that let go while
// the lock was being taken, and its file gone at the release.
#include "capture/output_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/file_tree.h"
#include "support/run_program.h"

namespace {

// Runs once inside the next flock() of this program, before the system call.
std::function<void()> gBeforeFlock;

}  // namespace

// The capture library is linked into this program statically, so the lock calls flock() through
// this definition: a test can act in the moment between the lock's open of its file and the lock
// on it, which no caller reaches from outside.
extern "C" int flock(int fd, int operation) noexcept {
  if (gBeforeFlock) {
    const std::function<void()> step = std::move(gBeforeFlock);
    gBeforeFlock = nullptr;
    step();
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

using Tree = std::map<std::string, std::string>;

void File(const std::string& at, const std::string& bytes) {
  ASSERT_TRUE(WriteFileBytes(at, bytes)) << at;
}
void Dir(const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0) << at; }
void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}

// Whether a lock of another open of `path` would be refused now.
bool LockedElsewhere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool refused = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return refused;
}

// The lock's file is a regular file at its name, the very file the lock holds.
void ExpectHeldAtName(const OutputLock& lock, const std::string& at) {
  struct stat named, held;
  ASSERT_EQ(lstat(at.c_str(), &named), 0) << at;
  EXPECT_TRUE(S_ISREG(named.st_mode));
  ASSERT_EQ(fstat(lock.fd, &held), 0);
  EXPECT_EQ(held.st_dev, named.st_dev);
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_TRUE(LockedElsewhere(at));
}

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// A scratch directory holding `out`, the folder the lock is taken in, and `outside`, a tree that
// taking the lock must not change.
class OutputLockTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(scratch.File("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(outside + "/notes.txt", "the user's notes"));
    std::string reason;
    ASSERT_TRUE(OutputFolderOpen(&folder, scratch.File("out"), &reason)) << reason;
  }
  void TearDown() override { OutputFolderClose(&folder); }
  std::string Out(const std::string& name) const { return scratch.File("out/" + name); }

  ScratchDir scratch;
  const std::string outside = scratch.File("outside");
  OutputFolder folder;
};

TEST_F(OutputLockTest, TakenThroughNoEntryAtItsName) {
  struct Case {
    const char* name;
    void (*make)(const std::string& at, const std::string& outside);
  };
  const Case cases[] = {
      {"a dangling link to an outside path",
       [](const std::string& at, const std::string& out) { Link(out + "/made-by-lock", at); }},
      {"a link to an outside file",
       [](const std::string& at, const std::string& out) { Link(out + "/notes.txt", at); }},
      {"a directory with content",
       [](const std::string& at, const std::string& out) {
         Dir(at);
         File(at + "/frame.png", "frame");
         Link(out + "/notes.txt", at + "/to-notes");
         Link(out, at + "/to-outside");
       }},
      {"a pipe",
       [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(".lock ") + c.name;
    c.make(Out(name), outside);
    const Tree outsideBefore = FileTree(outside);

    OutputLock lock;
    std::string reason;
    const OutputLockResult result = OutputLockTake(&lock, folder, name, &reason);
    EXPECT_EQ(result, kOutputLockTaken) << reason;
    if (result != kOutputLockTaken) continue;
    EXPECT_TRUE(OutputLockHeld(lock));
    ExpectHeldAtName(lock, Out(name));
    EXPECT_FALSE(LockedElsewhere(outside + "/notes.txt"));
    EXPECT_EQ(FileTree(outside), outsideBefore);

    OutputLockRelease(&lock);
    EXPECT_FALSE(OutputLockHeld(lock));
    EXPECT_FALSE(Exists(Out(name)));
    EXPECT_EQ(FileTree(outside), outsideBefore);
  }
}

// flock() locks belong to an open of the file, so a second take in the same program meets the
// first as another capture would.
TEST_F(OutputLockTest, SecondTakeIsBusyAndLeavesTheFirstHeld) {
  OutputLock first, second, third;
  std::string reason;
  ASSERT_EQ(OutputLockTake(&first, folder, ".lock", &reason), kOutputLockTaken) << reason;

  EXPECT_EQ(OutputLockTake(&second, folder, ".lock", &reason), kOutputLockBusy);
  EXPECT_FALSE(OutputLockHeld(second));
  // A caller that lets go of every lock on its way out releases the one it never got too.
  OutputLockRelease(&second);
  EXPECT_TRUE(OutputLockHeld(first));
  ExpectHeldAtName(first, Out(".lock"));
  EXPECT_EQ(OutputLockTake(&third, folder, ".lock", &reason), kOutputLockBusy);

  OutputLockRelease(&first);
  EXPECT_FALSE(Exists(Out(".lock")));
  ASSERT_EQ(OutputLockTake(&third, folder, ".lock", &reason), kOutputLockTaken) << reason;
  ExpectHeldAtName(third, Out(".lock"));
  OutputLockRelease(&third);
}

// A capture killed while it holds the lock leaves the file at the name; the lock itself goes with
// the process, and the next capture takes it over.
TEST_F(OutputLockTest, KilledHoldersLockIsTakenOver) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputLock lock;
    std::string reason;
    const char result = char(OutputLockTake(&lock, folder, ".lock", &reason));
    if (write(ready[1], &result, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char result = -1;
  EXPECT_EQ(read(ready[0], &result, 1), 1);
  close(ready[0]);
  EXPECT_EQ(result, char(kOutputLockTaken));

  OutputLock lock;
  std::string reason;
  EXPECT_EQ(OutputLockTake(&lock, folder, ".lock", &reason), kOutputLockBusy);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Exists(Out(".lock")));

  ASSERT_EQ(OutputLockTake(&lock, folder, ".lock", &reason), kOutputLockTaken) << reason;
  ExpectHeldAtName(lock, Out(".lock"));
  OutputLockRelease(&lock);
  EXPECT_FALSE(Exists(Out(".lock")));
}

// The holder of the lock lets go, unlinking its file, between this take's open of that file and
// its flock: the take then locks a file no name leads to. It must look again at the name and lock
// what is there now, or two captures would hold the lock at once.
TEST_F(OutputLockTest, TakeLooksAgainWhenTheHolderLetsGoMeanwhile) {
  struct Case {
    const char* name;
    bool takenByAnother;  // a third capture takes the lock anew before this take's flock
    OutputLockResult result;
  };
  const Case cases[] = {
      {"nothing at the name then", false, kOutputLockTaken},
      {"another's new lock file at the name then", true, kOutputLockBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(".lock ") + c.name;
    OutputLock holder, another, lock;
    std::string reason;
    ASSERT_EQ(OutputLockTake(&holder, folder, name, &reason), kOutputLockTaken) << reason;
    bool stepped = false;
    gBeforeFlock = [&] {
      OutputLockRelease(&holder);
      if (c.takenByAnother) {
        EXPECT_EQ(OutputLockTake(&another, folder, name, &reason), kOutputLockTaken) << reason;
      }
      stepped = true;
    };

    EXPECT_EQ(OutputLockTake(&lock, folder, name, &reason), c.result) << reason;
    gBeforeFlock = nullptr;
    ASSERT_TRUE(stepped);
    if (c.takenByAnother) {
      EXPECT_FALSE(OutputLockHeld(lock));
      ExpectHeldAtName(another, Out(name));
    } else {
      ExpectHeldAtName(lock, Out(name));
    }
    OutputLockRelease(&lock);
    OutputLockRelease(&another);
    EXPECT_FALSE(Exists(Out(name)));
  }
}

}  // namespace
