// Every signal a test program sends to a process id after that id was reaped, noted while a
// ReapedSignalRecord lives. Signalling a reaped id is a fault even when nothing seems to come of
// it: the number is free, and on a busy machine soon another process's (another test's player, a
// compiler), which the signal then reaches.
//
// The capture's library is linked into the test program statically, so its calls to kill,
// waitpid and waitid come to the definitions here, which pass each on to the system and note the
// ids a wait reaped (a look with WNOWAIT, or at a stopped child, reaps nothing) and every kill of
// such an id or of the process group it named. The probe kill(id, 0) sends nothing and is let
// through. A record covers one short run: a number the system hands out again to a new child
// within it would be taken for the old one.
//
// Included by one file of a test program only: it defines those functions for the whole program.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace reaped_signal_record {

// Room for the ids of one test's processes, and for the first signals that went astray.
constexpr int kReapedMax = 4096;
constexpr int kStraysMax = 16;

struct Stray {
  std::atomic<int> target;
  std::atomic<int> signal;
};

// Plain atomics, not a lock: the calls may come from any thread, and from a child between fork
// and exec, where a lock another thread held would never be let go.
inline std::atomic<bool> gNoting{false};
inline std::atomic<int> gReaped[kReapedMax];
inline std::atomic<int> gReapedCount{0};
inline Stray gStrays[kStraysMax];
inline std::atomic<int> gStrayCount{0};

inline void ReapedNote(int pid) {
  if (!gNoting) return;
  const int at = gReapedCount.fetch_add(1);
  if (at < kReapedMax) gReaped[at] = pid;
}

inline bool ReapedHas(int pid) {
  const int count = gReapedCount.load();
  for (int i = 0; i < count && i < kReapedMax; ++i) {
    if (gReaped[i] == pid) return true;
  }
  return false;
}

inline void StrayNote(int target, int signal) {
  const int at = gStrayCount.fetch_add(1);
  if (at >= kStraysMax) return;
  gStrays[at].target = target;
  gStrays[at].signal = signal;
}

}  // namespace reaped_signal_record

extern "C" int kill(pid_t pid, int signal) noexcept {
  using namespace reaped_signal_record;
  if (gNoting && signal != 0 && pid != 0 && pid != -1 && ReapedHas(pid < 0 ? -pid : pid)) {
    StrayNote(pid, signal);
  }
  return int(syscall(SYS_kill, pid, signal));
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  int got = 0;
  const long reaped = syscall(SYS_wait4, pid, &got, options, nullptr);
  if (reaped > 0 && (WIFEXITED(got) || WIFSIGNALED(got))) {
    reaped_signal_record::ReapedNote(int(reaped));
  }
  if (reaped > 0 && status) *status = got;
  return pid_t(reaped);
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  const long result = syscall(SYS_waitid, type, id, info, options, nullptr);
  if (result == 0 && info && (options & WNOWAIT) == 0 && info->si_pid > 0 &&
      (info->si_code == CLD_EXITED || info->si_code == CLD_KILLED ||
       info->si_code == CLD_DUMPED)) {
    reaped_signal_record::ReapedNote(info->si_pid);
  }
  return int(result);
}

// Notes from its construction to its end, having forgotten what an earlier record noted.
struct ReapedSignalRecord {
  ReapedSignalRecord() {
    using namespace reaped_signal_record;
    gNoting = false;
    gReapedCount = 0;
    gStrayCount = 0;
    gNoting = true;
  }
  ~ReapedSignalRecord() { reaped_signal_record::gNoting = false; }
  ReapedSignalRecord(const ReapedSignalRecord&) = delete;
  ReapedSignalRecord& operator=(const ReapedSignalRecord&) = delete;

  // Each signal sent to a reaped id, as "signal 9 to -1234"; empty when there was none.
  std::string Strays() const {
    using namespace reaped_signal_record;
    std::string text;
    const int count = gStrayCount.load();
    for (int i = 0; i < count && i < kStraysMax; ++i) {
      text += (text.empty() ? "" : ", ") + std::string("signal ") +
              std::to_string(gStrays[i].signal.load()) + " to " +
              std::to_string(gStrays[i].target.load()) + " after it was reaped";
    }
    if (count > kStraysMax) text += ", and " + std::to_string(count - kStraysMax) + " more";
    return text;
  }
};
