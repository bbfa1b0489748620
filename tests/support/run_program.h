// Helpers for end-to-end tests: a scratch directory per test and running one of the built programs
// (the player, qvpack) in it, with its standard output, standard error and exit status captured.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in directory `dir`, with the extra environment entries "NAME=value",
// and kills it after `timeoutSeconds`. Standard input is /dev/null.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const std::vector<std::string>& env = {},
                         int timeoutSeconds = 60);

// In a forked child: standard input from /dev/null, standard output and error to the given files,
// `dir` as working directory, the extra environment entries, then exec `program`. The player is
// started with SDL's X11 video driver named (SDL_VIDEODRIVER=x11) unless the entries name another.
// Never returns.
[[noreturn]] void ExecProgramInChild(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& dir,
                                     const std::vector<std::string>& env, int outFd, int errFd);

// Waits up to `seconds` for `pid`, a child of this process, and reaps it; a child still running
// then is killed first. Until it is reaped its number is its own, so that signal reaches no other
// process; a pid that is no child to wait for (reaped already) is never signalled. Its exit status,
// -1 when it did not exit normally or was no child; `timedOut` (may be null) says whether it had
// to be killed.
int ChildWait(int pid, int seconds, bool* timedOut = nullptr);

// Whether the child `pid` has ended, seen without reaping it: a zombie keeps its number, so the
// child may still be signalled afterwards and nothing else can have taken the number. A pid that
// is no child to wait for (never ours, or reaped) counts as ended: nothing to wait for or signal.
bool ChildHasEnded(int pid);

// Processes a test started, signalled only while they are still its own. A pid is a number that
// the system hands out again once its process is reaped, and on a busy machine soon: a stored pid
// is never signalled after a wait. A test signals an unreaped child of this process (only this
// process can reap it, so its number stays its own until then), or a process held by a pidfd,
// which names that one process whatever becomes of its number.

// Makes this process the reaper of what its children leave behind while the guard lives: an
// orphan of theirs, at any depth, becomes a child of this process rather than of init, so that
// everything the test started stays its own to signal, to wait for and to see end. When the guard
// goes, whatever is left is killed and reaped (ChildrenKillAll), and the process is no reaper any
// more. One at a time.
struct OrphansAdopted {
  OrphansAdopted();
  ~OrphansAdopted();
  OrphansAdopted(const OrphansAdopted&) = delete;
  OrphansAdopted& operator=(const OrphansAdopted&) = delete;
};

// A pidfd of `pid` when it is a child of `parent` that has not been reaped, -1 otherwise; the
// caller closes it. `parent` is this process or one of its unreaped children, whose number is its
// own until then: the pidfd is taken first and the parent checked after, so a process that took
// the number of an ended one is never mistaken for it.
int ChildPidfdTake(int pid, int parent);

// Whether the process held by `pidfd` has ended (exited, whether reaped or not) within `seconds`.
bool PidfdEnds(int pidfd, int seconds);

// Sends `signal` to every child of this process that has not been reaped, each through a pidfd
// from ChildPidfdTake: a child that another thread reaps meanwhile, and whatever takes its number
// after, is left alone. Any thread.
void ChildrenSignal(int signal);

// Reaps the children of this process as they end until none is left; true when none is left
// within `seconds`. Under OrphansAdopted none left means that everything they started has ended
// too. It reaps any child: only while nothing else in the program waits for one.
bool ChildrenEnd(int seconds);

// Kills every child of this process and reaps it, round after round, as what each round leaves
// comes to this process (under OrphansAdopted), until none is left; true when that happens within
// `seconds`. Only while nothing else in the program waits for a child.
bool ChildrenKillAll(int seconds);

// A fresh empty directory under the system's temporary directory, removed with its content when
// the object goes away.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// Whole-file helpers for fixtures.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
