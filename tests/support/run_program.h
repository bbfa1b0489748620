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
