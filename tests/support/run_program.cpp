#include "support/run_program.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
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

}  // namespace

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

  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!result.timedOut && WIFEXITED(status)) result.status = WEXITSTATUS(status);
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
