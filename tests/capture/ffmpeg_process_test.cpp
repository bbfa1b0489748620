// Starting ffmpeg: the program named by QV_FFMPEG (here small shell scripts standing in for it)
// gets its arguments without a shell, its own process group and the bytes written to it; a
// missing or failing program, or one that stops reading, is a plain error. Ending it ends its
// process group, and no signal goes to its ids once it is reaped.
#include "capture/ffmpeg_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "capture/reaped_signal_record.h"
#include "support/run_program.h"

namespace {

// The capture program ignores SIGPIPE; so does this test program.
const bool kSigpipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// QV_FFMPEG set for the scope of one test.
struct FfmpegProgramOverride {
  explicit FfmpegProgramOverride(const std::string& program) {
    setenv("QV_FFMPEG", program.c_str(), 1);
  }
  ~FfmpegProgramOverride() { unsetenv("QV_FFMPEG"); }
};

// TMPDIR set for the scope of one test, then put back as it was.
struct TmpdirOverride {
  explicit TmpdirOverride(const std::string& dir) {
    const char* old = getenv("TMPDIR");
    hadOld = old != nullptr;
    if (old) oldValue = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (hadOld) {
      setenv("TMPDIR", oldValue.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  bool hadOld;
  std::string oldValue;
};

// The test program's working directory as a folder, for runs whose files are named in full.
const OutputFolder& Here() {
  static OutputFolder here;
  std::string reason;
  if (!OutputFolderIsOpen(here)) OutputFolderOpen(&here, ".", &reason);
  return here;
}

// An executable shell script at DIR/NAME.
std::string Script(const ScratchDir& dir, const char* name, const std::string& body) {
  std::string path = dir.File(name);
  WriteFileBytes(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

TEST(FfmpegProcessTest, ArgumentsArriveAsGivenWithoutAShell) {
  ScratchDir dir;
  FfmpegProgramOverride program(
      Script(dir, "ffmpeg", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$1\"\n"));
  const std::string out = dir.File("args");
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {out, "a b", "$(touch pwned);", "*", "'\""}, false,
                                 Here(), nullptr, &error))
      << error;
  ASSERT_TRUE(FfmpegProcessWait(&process, &error)) << error;
  EXPECT_EQ(ReadFileBytes(out), "[" + out + "]\n[a b]\n[$(touch pwned);]\n[*]\n['\"]\n");
  EXPECT_FALSE(access("pwned", F_OK) == 0 || access(dir.File("pwned").c_str(), F_OK) == 0);
}

TEST(FfmpegProcessTest, FedBytesReachItsInputInItsOwnProcessGroup) {
  ScratchDir dir;
  // Field 5 of /proc/PID/stat is the process group.
  FfmpegProgramOverride program(
      Script(dir, "ffmpeg", "cut -d' ' -f5 /proc/$$/stat > \"$1.group\"\ncat > \"$1\"\n"));
  const std::string out = dir.File("fed");
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {out}, true, Here(), nullptr, &error)) << error;
  // More than a pipe holds, so the writes wait for the reader.
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + i / 4096);
  ASSERT_TRUE(FfmpegProcessWrite(&process, bytes.data(), bytes.size(), &error)) << error;
  ASSERT_TRUE(FfmpegProcessWait(&process, &error)) << error;
  EXPECT_TRUE(ReadFileBytes(out) == bytes);
  std::string group = ReadFileBytes(out + ".group");
  EXPECT_NE(atoi(group.c_str()), 0) << group;
  EXPECT_NE(atoi(group.c_str()), int(getpgrp())) << "a terminal's Ctrl-C would reach it";
}

// An environment variable set for the scope of one test, then put back as it was.
struct EnvOverride {
  EnvOverride(const char* name, const std::string& value) : name(name) {
    const char* old = getenv(name);
    hadOld = old != nullptr;
    if (old) oldValue = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (hadOld) {
      setenv(name, oldValue.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  const char* name;
  bool hadOld;
  std::string oldValue;
};

// A missing ffmpeg on the PATH names Debian's package; a missing program named by QV_FFMPEG is
// named itself, since installing the package would not help.
TEST(FfmpegProcessTest, MissingProgramIsNamedAsItWasSought) {
  ScratchDir empty;
  struct Case {
    const char* name;
    const char* named;  // QV_FFMPEG, or null
    const char* says;
    const char* neverSays;
  };
  const Case cases[] = {
      {"FfmpegNotOnThePath", nullptr, "install Debian's ffmpeg package", nullptr},
      {"NamedProgramMissing", "/nonexistent/ffmpeg", "/nonexistent/ffmpeg", "Debian"},
      {"NamedProgramNotOnThePath", "my-ffmpeg", "my-ffmpeg", "Debian"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvOverride path("PATH", empty.path);
    std::optional<FfmpegProgramOverride> program;
    if (c.named) program.emplace(c.named);
    FfmpegProcess process;
    std::string error;
    EXPECT_FALSE(FfmpegProcessStart(&process, {"-version"}, true, Here(), nullptr, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    if (c.neverSays) {
      EXPECT_EQ(error.find(c.neverSays), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, kFfmpegMissingText);
    }
  }
}

// The working directory for the scope of one test, then back where the test program was.
struct WorkingDirectory {
  explicit WorkingDirectory(const std::string& dir) {
    previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~WorkingDirectory() {
    EXPECT_EQ(fchdir(previous), 0);
    close(previous);
  }
  int previous;
};

// QV_FFMPEG taken as a shell takes a command: a relative path is relative to the working
// directory, though the program works in another folder.
TEST(FfmpegProcessTest, RelativeNamedProgramIsFoundFromTheWorkingDirectory) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.File("tools").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("work").c_str(), 0755), 0);
  Script(dir, "tools/my-ffmpeg", "echo ran > done\n");
  OutputFolder work;
  std::string error;
  ASSERT_TRUE(OutputFolderOpen(&work, dir.File("work"), &error)) << error;
  {
    WorkingDirectory here(dir.path);
    FfmpegProgramOverride program("./tools/my-ffmpeg");
    FfmpegProcess process;
    ASSERT_TRUE(FfmpegProcessStart(&process, {}, false, work, nullptr, &error)) << error;
    EXPECT_TRUE(FfmpegProcessWait(&process, &error)) << error;
  }
  EXPECT_EQ(ReadFileBytes(dir.File("work/done")), "ran\n");
  OutputFolderClose(&work);
}

// The program gets its standard streams and nothing else of this process: a file opened without
// close-on-exec (as the player opens the package and the music) does not reach it.
TEST(FfmpegProcessTest, ProgramGetsOnlyItsStandardStreams) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("package"), "the player's package"));
  FILE* package = fopen(dir.File("package").c_str(), "rb");
  ASSERT_TRUE(package);
  const std::string script = Script(dir, "ffmpeg", "ls -l /proc/$$/fd > \"$1\"\n");
  FfmpegProgramOverride program(script);
  const std::string list = dir.File("descriptors");
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {list}, true, Here(), nullptr, &error)) << error;
  EXPECT_TRUE(FfmpegProcessWait(&process, &error)) << error;
  fclose(package);
  const std::string descriptors = ReadFileBytes(list);
  ASSERT_NE(descriptors.find(" 0 -> "), std::string::npos) << descriptors;
  EXPECT_EQ(descriptors.find(dir.File("package")), std::string::npos) << descriptors;
}

TEST(FfmpegProcessTest, FailureGivesItsLastLinesAndStatus) {
  ScratchDir dir;
  const std::string script = Script(dir, "ffmpeg",
                                    "echo one >&2\necho two >&2\necho >&2\necho three >&2\n"
                                    "echo boom >&2\nexit 3\n");
  FfmpegProgramOverride program(script);
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {}, false, Here(), nullptr, &error)) << error;
  EXPECT_FALSE(FfmpegProcessWait(&process, &error));
  EXPECT_EQ(error, script + " failed (exit status 3): two / three / boom");
}

// The log of its standard error needs no temporary directory: with TMPDIR naming one that is not
// there, a program still runs and a failing one's last lines still make the error text.
TEST(FfmpegProcessTest, TmpdirNamingNoDirectoryChangesNothing) {
  struct Case {
    const char* name;
    const char* body;
    const char* errorTail;  // after the program's name; empty when it succeeds
  };
  const Case cases[] = {
      {"Working", "cat > \"$1\"\n", ""},
      {"Failing", "cat > \"$1\"\necho one >&2\necho two >&2\nexit 4\n",
       " failed (exit status 4): one / two"},
  };
  ScratchDir dir;
  TmpdirOverride tmpdir(dir.File("missing"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = Script(dir, c.name, c.body);
    FfmpegProgramOverride program(script);
    const std::string out = dir.File(std::string(c.name) + ".fed");
    FfmpegProcess process;
    std::string error;
    ASSERT_TRUE(FfmpegProcessStart(&process, {out}, true, Here(), nullptr, &error)) << error;
    ASSERT_TRUE(FfmpegProcessWrite(&process, "frames", 6, &error)) << error;
    const bool ended = FfmpegProcessWait(&process, &error);
    EXPECT_EQ(ReadFileBytes(out), "frames");
    if (*c.errorTail == '\0') {
      EXPECT_TRUE(ended) << error;
    } else {
      EXPECT_FALSE(ended);
      EXPECT_EQ(error, script + c.errorTail);
    }
  }
}

TEST(FfmpegProcessTest, WritingToAnEndedProgramFailsWithoutASignal) {
  ASSERT_TRUE(kSigpipeIgnored);
  ScratchDir dir;
  FfmpegProgramOverride program(Script(dir, "ffmpeg", "echo boom >&2\nexit 1\n"));
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {}, true, Here(), nullptr, &error)) << error;
  // It never reads: once it has ended the pipe is broken, and writing more than the pipe holds
  // reaches that point whatever the timing.
  std::string bytes(4 << 20, 'x');
  EXPECT_FALSE(FfmpegProcessWrite(&process, bytes.data(), bytes.size(), &error));
  EXPECT_NE(error.find("stopped reading"), std::string::npos) << error;
  EXPECT_FALSE(FfmpegProcessWait(&process, &error));
  EXPECT_NE(error.find("boom"), std::string::npos) << error;
}

// Once it is reaped, a kill, a terminate or a wait again signals nothing: its number may be
// another process's by then.
TEST(FfmpegProcessTest, KillEndsAProgramThatWouldRunOn) {
  ScratchDir dir;
  OrphansAdopted adopted;
  // Ignores the end of its input and any polite signal.
  FfmpegProgramOverride program(
      Script(dir, "ffmpeg", "trap '' TERM INT HUP\nwhile :; do sleep 1; done\n"));
  ReapedSignalRecord record;
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {}, true, Here(), nullptr, &error)) << error;
  int pid = process.pid;
  FfmpegProcessKill(&process);
  EXPECT_EQ(process.pid, 0);
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the child is reaped, not left behind";
  FfmpegProcessTerminate(&process);
  FfmpegProcessKill(&process);
  EXPECT_FALSE(FfmpegProcessWait(&process, &error));
  EXPECT_EQ(record.Strays(), "");
}

// Once the wait has reaped it, a terminate or a kill signals nothing, whether the wait was bounded
// by a stop or not: its number may be another process's by then.
TEST(FfmpegProcessTest, TerminateAndKillAfterTheWaitSignalNothing) {
  ScratchDir dir;
  FfmpegProgramOverride program(Script(dir, "ffmpeg", "exit 0\n"));
  volatile sig_atomic_t requested = 0;
  FfmpegStop stop{&requested, 0};
  for (FfmpegStop* bound : {static_cast<FfmpegStop*>(nullptr), &stop}) {
    SCOPED_TRACE(bound ? "a wait bounded by a stop" : "a wait without end");
    ReapedSignalRecord record;
    FfmpegProcess process;
    std::string error;
    ASSERT_TRUE(FfmpegProcessStart(&process, {}, true, Here(), bound, &error)) << error;
    ASSERT_TRUE(FfmpegProcessWait(&process, &error)) << error;
    FfmpegProcessTerminate(&process);
    FfmpegProcessKill(&process);
    EXPECT_EQ(record.Strays(), "");
  }
}

// Its work is done in the folder it is given, reached by the opened folder: renamed after it was
// opened, the folder still is where the run works.
TEST(FfmpegProcessTest, WorksInTheFolderItIsGivenWhateverBecameOfItsPath) {
  ScratchDir dir;
  FfmpegProgramOverride program(Script(dir, "ffmpeg", "pwd -P > where\n"));
  ASSERT_EQ(mkdir(dir.File("work").c_str(), 0755), 0);
  OutputFolder work;
  std::string error;
  ASSERT_TRUE(OutputFolderOpen(&work, dir.File("work"), &error)) << error;
  ASSERT_EQ(rename(dir.File("work").c_str(), dir.File("moved").c_str()), 0);
  FfmpegProcess process;
  ASSERT_TRUE(FfmpegProcessStart(&process, {}, false, work, nullptr, &error)) << error;
  ASSERT_TRUE(FfmpegProcessWait(&process, &error)) << error;
  char moved[PATH_MAX];
  ASSERT_NE(realpath(dir.File("moved").c_str(), moved), nullptr);
  EXPECT_EQ(ReadFileBytes(dir.File("moved/where")), std::string(moved) + "\n");
  OutputFolderClose(&work);
}

// A stand-in for an ffmpeg that is stuck (on a slow disk, a network mount): it starts a helper
// process of its own, writes the helper's pid to its first argument, and neither reads its input
// nor ends.
std::string StuckProgram(const ScratchDir& dir) {
  return Script(dir, "ffmpeg", "sleep 95 &\necho $! > \"$1.part\"\nmv \"$1.part\" \"$1\"\nwait\n");
}

// A guard against a hung test, not a measure.
constexpr int kGuardSeconds = 30;
constexpr auto kGuard = std::chrono::seconds(kGuardSeconds);

// The helper the stuck program started, held by a pidfd taken while the program, its parent, is
// not yet reaped; -1 when its pid never came.
int HelperTake(const std::string& path, const FfmpegProcess& process) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    const int pid = atoi(ReadFileBytes(path).c_str());
    if (pid > 0) return ChildPidfdTake(pid, process.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Ending the program ends everything it started: its whole process group.
TEST(FfmpegProcessTest, TerminateEndsItsWholeProcessGroup) {
  ScratchDir dir;
  OrphansAdopted adopted;
  FfmpegProgramOverride program(StuckProgram(dir));
  const std::string pidFile = dir.File("helper");
  ReapedSignalRecord record;
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {pidFile}, true, Here(), nullptr, &error)) << error;
  const int helper = HelperTake(pidFile, process);
  ASSERT_GE(helper, 0);
  FfmpegProcessTerminate(&process);
  EXPECT_FALSE(FfmpegProcessWait(&process, &error));
  EXPECT_TRUE(PidfdEnds(helper, kGuardSeconds)) << "its helper is left running";
  close(helper);
  EXPECT_EQ(record.Strays(), "");
}

// Once the capture is asked to stop, the wait for a program that does not end gives up after the
// grace, ends its process group and says so.
TEST(FfmpegProcessTest, WaitGivesUpOnceTheStopsGraceHasRunOut) {
  ScratchDir dir;
  OrphansAdopted adopted;
  FfmpegProgramOverride program(StuckProgram(dir));
  const std::string pidFile = dir.File("helper");
  volatile sig_atomic_t requested = 0;
  FfmpegStop stop{&requested, 0};
  ReapedSignalRecord record;
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {pidFile}, true, Here(), &stop, &error)) << error;
  const int helper = HelperTake(pidFile, process);
  ASSERT_GE(helper, 0);
  requested = SIGINT;
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(FfmpegProcessWait(&process, &error));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kGuard);
  EXPECT_NE(error.find("did not finish within 5 s of the stop"), std::string::npos) << error;
  EXPECT_TRUE(PidfdEnds(helper, kGuardSeconds)) << "its helper is left running";
  close(helper);
  EXPECT_EQ(record.Strays(), "");
}

// A program that ends at once but leaves behind, in a session of its own (out of reach of its
// process group), a process that holds its input and never reads: once the capture is asked to
// stop, a write waiting on the full pipe gives up after the grace. The process left behind comes
// to this test program once the program has ended, and goes with the guard.
TEST(FfmpegProcessTest, WriteGivesUpOnceTheStopsGraceHasRunOutWhateverHoldsThePipe) {
  ASSERT_TRUE(kSigpipeIgnored);
  ScratchDir dir;
  OrphansAdopted adopted;
  // A background job's input is /dev/null unless it is redirected from a copy made before.
  FfmpegProgramOverride program(
      Script(dir, "ffmpeg",
             "exec 3<&0\n"
             "setsid sh -c 'echo $$ > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep 95' sh "
             "\"$1\" <&3 >/dev/null 2>&1 &\n"
             "exit 0\n"));
  const std::string pidFile = dir.File("helper");
  volatile sig_atomic_t requested = 0;
  FfmpegStop stop{&requested, 0};
  FfmpegProcess process;
  std::string error;
  ASSERT_TRUE(FfmpegProcessStart(&process, {pidFile}, true, Here(), &stop, &error)) << error;
  const auto written = [&] { return access(pidFile.c_str(), F_OK) == 0; };
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!written() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(written()) << "the process left behind did not start";
  requested = SIGTERM;
  const auto asked = std::chrono::steady_clock::now();
  std::string bytes(4 << 20, 'x');
  EXPECT_FALSE(FfmpegProcessWrite(&process, bytes.data(), bytes.size(), &error));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kGuard);
  EXPECT_NE(error.find("did not finish within 5 s of the stop"), std::string::npos) << error;
  FfmpegProcessWait(&process, &error);
}

}  // namespace
