#include "support/run_program.h"

#ifdef _WIN32
#include <process.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// The Windows test programs use the scratch directories and file helpers only; programs are run
// from Linux there.
#ifndef _WIN32
namespace {

std::string SlurpAndRemove(const std::string& path) {
  std::string text = ReadFileBytes(path);
  unlink(path.c_str());
  return text;
}

// How often the waits here look again.
constexpr auto kLookInterval = std::chrono::milliseconds(20);

// The parent of process `pid` as /proc tells it now, 0 when it is not there (or a zombie whose
// entry has no parent any more).
int ParentOf(int pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  // The command name, in parentheses, may hold spaces and parentheses itself: the fields after
  // it start after the last ')'. Then the state, then the parent.
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  return sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// The processes whose parent is this process now, as /proc lists them.
std::vector<int> ChildrenListed() {
  std::vector<int> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  const int self = getpid();
  while (const dirent* entry = readdir(proc)) {
    const int pid = atoi(entry->d_name);
    if (pid > 0 && ParentOf(pid) == self) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

bool PidfdSignal(int pidfd, int signal) {
  return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

// Reaps every child that has ended; true when this process has no child left.
bool EndedChildrenReap() {
  for (;;) {
    const pid_t reaped = waitpid(-1, nullptr, WNOHANG);
    if (reaped > 0) continue;
    if (reaped < 0 && errno == EINTR) continue;
    return reaped < 0 && errno == ECHILD;
  }
}

}  // namespace

int ChildWait(int pid, int seconds, bool* timedOut) {
  if (timedOut) *timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (done == 0 && std::chrono::steady_clock::now() > deadline) {
      // Not reaped yet, so still this process's own child.
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (timedOut) *timedOut = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildHasEnded(int pid) {
  siginfo_t info = {};
  for (;;) {
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return true;
  }
}

OrphansAdopted::OrphansAdopted() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

OrphansAdopted::~OrphansAdopted() {
  // A guard against a process that will not go, not a measure: a SIGKILL ends one at once.
  constexpr int kKillSeconds = 60;
  ChildrenKillAll(kKillSeconds);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

int ChildPidfdTake(int pid, int parent) {
  const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  // The parent seen in /proc is that of the process the pidfd holds only if that one still had
  // the number when /proc was read: it was not reaped before the check after.
  if (ParentOf(pid) != parent || !PidfdSignal(pidfd, 0)) {
    close(pidfd);
    return -1;
  }
  return pidfd;
}

bool PidfdEnds(int pidfd, int seconds) {
  // A pidfd reads as ready once its process has exited.
  pollfd ended = {pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = poll(&ended, 1, int(std::max<int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void ChildrenSignal(int signal) {
  for (int pid : ChildrenListed()) {
    const int pidfd = ChildPidfdTake(pid, getpid());
    if (pidfd < 0) continue;
    PidfdSignal(pidfd, signal);
    close(pidfd);
  }
}

bool ChildrenEnd(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (EndedChildrenReap()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

bool ChildrenKillAll(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    ChildrenSignal(SIGKILL);
    if (EndedChildrenReap()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

void ExecProgramInChild(const std::string& program, const std::vector<std::string>& args,
                        const std::string& dir, const std::vector<std::string>& env, int outFd,
                        int errFd) {
  int nullFd = open("/dev/null", O_RDONLY);
  dup2(nullFd, 0);
  dup2(outFd, 1);
  dup2(errFd, 2);
  if (chdir(dir.c_str()) != 0) _exit(127);
  // The player leaves what it loaded (pools, OpenGL objects, the music decoder) to the end of the
  // process by design, and SDL_Quit unloads Mesa's driver before the leak check could name its
  // blocks; leaks are checked in the unit tests, not in whole-program runs of the player (the
  // release probe's and qvcapture's runs, which go through the same phases, included).
  if (program.find("qvplayer") != std::string::npos ||
      program.find("run_release_probe") != std::string::npos ||
      program.find("qvcapture") != std::string::npos) {
    const char* asan = getenv("ASAN_OPTIONS");
    std::string options = std::string(asan ? asan : "") + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    // Named, SDL's X11 driver is the only one tried: a display that refuses the player ends its
    // start with SDL's own message, where SDL would otherwise fall back to a text-mode or
    // framebuffer driver and the test would wait for a window that never comes. A test's own
    // entries below may still name another.
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  for (const std::string& entry : env) putenv(strdup(entry.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::vector<std::string>& env,
                         int timeoutSeconds) {
  ProgramResult result;
  char outTemplate[] = "/tmp/qvrun-out-XXXXXX";
  char errTemplate[] = "/tmp/qvrun-err-XXXXXX";
  int outFd = mkstemp(outTemplate);
  int errFd = mkstemp(errTemplate);
  if (outFd < 0 || errFd < 0) return result;

  pid_t pid = fork();
  if (pid == 0) ExecProgramInChild(program, args, dir, env, outFd, errFd);
  close(outFd);
  close(errFd);

  result.status = ChildWait(pid, timeoutSeconds, &result.timedOut);
  result.out = SlurpAndRemove(outTemplate);
  result.err = SlurpAndRemove(errTemplate);
  return result;
}

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/qvtest-XXXXXX";
  char* made = mkdtemp(tmpl);
  path = made ? made : "";
}
#else
ScratchDir::ScratchDir() {
  // No mkdtemp in the Windows C runtime: the first numbered name that can be created is ours.
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::string stem = "qvtest-" + std::to_string(_getpid()) + "-";
  for (int n = 0; n < 10000 && path.empty(); ++n) {
    std::filesystem::path candidate = base / (stem + std::to_string(n));
    if (std::filesystem::create_directory(candidate, error)) path = candidate.string();
  }
}
#endif

ScratchDir::~ScratchDir() {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path, ignored);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}
