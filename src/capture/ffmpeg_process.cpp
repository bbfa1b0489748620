#include "capture/ffmpeg_process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

// What a user of each system can do about it: Windows has no package manager that brings ffmpeg.
#ifdef _WIN32
const char kFfmpegMissingText[] =
    "ffmpeg not found: put ffmpeg.exe in a folder on the PATH, or set QV_FFMPEG to its full path";
#else
const char kFfmpegMissingText[] =
    "ffmpeg not found: install Debian's ffmpeg package (apt-get install ffmpeg)";
#endif

namespace {

// How often a wait bounded by a stop looks at the request and the process.
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How much of the end of ffmpeg's standard error is read, and how many of its lines are kept.
constexpr long kLogTailBytes = 4096;
constexpr int kLogTailLines = 3;

// Whether QV_FFMPEG names the program, rather than the PATH's "ffmpeg".
bool FfmpegProgramIsNamed() {
  const char* named = getenv("QV_FFMPEG");
  return named && *named;
}

#ifdef _WIN32

// The file `name` (with ".exe" when it has no extension) in the first directory of the PATH that
// holds it, in full; empty when none does. Windows' own search for a program would look beside
// qvcapture.exe and in the directory the capture runs in first: that is where a downloaded demo
// sits, and an ffmpeg.exe that came with it would run. The PATH alone is the user's choice.
std::string PathSearch(std::string name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) name += ".exe";
  const char* path = getenv("PATH");
  std::string entries = path ? path : "";
  size_t from = 0;
  while (from <= entries.size()) {
    size_t end = entries.find(';', from);
    if (end == std::string::npos) end = entries.size();
    std::string directory = entries.substr(from, end - from);
    from = end + 1;
    // An entry may be quoted, as a directory with a ';' in its name must be.
    if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"') {
      directory = directory.substr(1, directory.size() - 2);
    }
    if (directory.empty()) continue;
    const char last = directory.back();
    const std::string candidate = directory + (last == '\\' || last == '/' ? "" : "\\") + name;
    const DWORD attributes = GetFileAttributesA(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return candidate;
    }
  }
  return "";
}

// Whether `name` holds a directory separator or a drive, and so is a path rather than a name to
// look up.
bool IsPath(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

#endif

// The program as it is started and named in lines. QV_FFMPEG is taken as a shell takes a command:
// a name without a separator is looked up on the PATH, one with a separator is a path, and a
// relative one is relative to the directory the capture was started in. ffmpeg itself starts in
// the staging directory, where a relative path would lead nowhere, so such a path is made whole
// here first (Windows takes it from the capture's own directory anyway). On Windows a name is
// looked up here, on the PATH only, and the program is the file found: the name itself when none
// is, which then fails to start as missing.
std::string FfmpegProgram() {
#ifdef _WIN32
  const std::string name = FfmpegProgramIsNamed() ? getenv("QV_FFMPEG") : "ffmpeg";
  if (IsPath(name)) return name;
  const std::string found = PathSearch(name);
  return found.empty() ? name : found;
#else
  if (!FfmpegProgramIsNamed()) return "ffmpeg";
  const std::string named = getenv("QV_FFMPEG");
  if (named[0] != '/' && named.find('/') != std::string::npos) {
    char* here = getcwd(nullptr, 0);
    if (here) {
      std::string whole = std::string(here) + "/" + named;
      free(here);
      return whole;
    }
  }
  return named;
#endif
}

// The line for a program that cannot be found: what to do about it when it is the PATH's ffmpeg,
// the program tried when QV_FFMPEG names one.
std::string MissingText(const std::string& program) {
  if (!FfmpegProgramIsNamed()) return kFfmpegMissingText;
  return "cannot start " + program + " (named by QV_FFMPEG): no such program";
}

std::string StopTimeoutText(const FfmpegProcess& process) {
  return process.program + " did not finish within " + std::to_string(kFfmpegStopGraceMs / 1000) +
         " s of the stop and was ended";
}

// The last non-empty lines of `text`, oldest first, joined by " / " into one line.
std::string LastLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t end = text.size();
  while (end > 0 && int(lines.size()) < kLogTailLines) {
    size_t start = text.find_last_of("\r\n", end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    if (start < end) lines.insert(lines.begin(), text.substr(start, end - start));
    end = start == 0 ? 0 : start - 1;
  }
  std::string joined;
  for (const std::string& line : lines) joined += (joined.empty() ? "" : " / ") + line;
  return joined;
}

std::string FailureText(const FfmpegProcess& process, const std::string& log,
                        const std::string& status) {
  std::string tail = LastLines(log);
  return process.program + " failed (" + status + ")" + (tail.empty() ? "" : ": ") + tail;
}

#ifdef _WIN32

std::string WindowsErrorText(const char* what, const std::string& program) {
  return std::string(what) + " " + program + ": " + OutputWindowsErrorText(GetLastError());
}

// A command line that Windows programs split back into exactly `words`: each word quoted, and the
// backslashes before the closing quote doubled so they do not escape it (a Windows path cannot
// hold a double quote itself).
std::string CommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    size_t trailing = 0;
    while (trailing < word.size() && word[word.size() - 1 - trailing] == '\\') ++trailing;
    line += (line.empty() ? "\"" : " \"") + word + std::string(trailing, '\\') + "\"";
  }
  return line;
}

std::string ReadLogTail(HANDLE log) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(log, &size)) return "";
  LARGE_INTEGER from;
  from.QuadPart = size.QuadPart > kLogTailBytes ? size.QuadPart - kLogTailBytes : 0;
  if (!SetFilePointerEx(log, from, nullptr, FILE_BEGIN)) return "";
  std::string text(size_t(size.QuadPart - from.QuadPart), '\0');
  DWORD got = 0;
  if (!ReadFile(log, &text[0], DWORD(text.size()), &got, nullptr)) return "";
  text.resize(got);
  return text;
}

void CloseIfOpen(void** handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

// A job holding the process and whatever it starts, the Windows form of a process group: ending
// the job ends them all, and closing its last handle ends what is left, so nothing ffmpeg started
// outlives the capture's use of it. Null where the process cannot be put in a job; it is then
// ended on its own.
HANDLE JobForProcess(HANDLE process) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, process)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Ends the process and everything in its job.
void EndProcessAndJob(FfmpegProcess* process) {
  if (process->job) TerminateJobObject(process->job, 1);
  if (process->process) TerminateProcess(process->process, 1);
}

#else

// Where ffmpeg's log goes when the system has no memory files; never $TMPDIR, which may name a
// directory that is not there.
constexpr char kLogFallbackDir[] = "/tmp";

// A file without a name for ffmpeg's standard error: a memory file, or where the kernel has none,
// a file in kLogFallbackDir removed as soon as it is made. Close-on-exec in this process (the child
// gets it as its standard error through dup2); nothing remains of it once the last descriptor
// closes. -1, with errno from the attempt in kLogFallbackDir, when neither can be made.
int LogFileOpen() {
  int fd = memfd_create("qvcapture-ffmpeg-log", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  std::string pattern = std::string(kLogFallbackDir) + "/qvcapture-ffmpeg-XXXXXX";
  fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

std::string ReadLogTail(int log) {
  struct stat status;
  if (fstat(log, &status) != 0) return "";
  off_t from = status.st_size > kLogTailBytes ? status.st_size - kLogTailBytes : 0;
  std::string text(size_t(status.st_size - from), '\0');
  ssize_t got = pread(log, &text[0], text.size(), from);
  text.resize(got > 0 ? size_t(got) : 0);
  return text;
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int WaitForChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

#endif

}  // namespace

bool FfmpegStopExpired(FfmpegStop* stop) {
  if (!stop || !stop->requested || *stop->requested == 0) return false;
  const int64_t now = SteadyMs();
  int64_t unset = 0;
  stop->deadlineMs.compare_exchange_strong(unset, now + kFfmpegStopGraceMs);
  return now >= stop->deadlineMs.load();
}

#ifdef _WIN32

bool FfmpegProcessStart(FfmpegProcess* process, const std::vector<std::string>& args,
                        bool feedInput, const OutputFolder& workFolder, FfmpegStop* stop,
                        std::string* error) {
  *process = FfmpegProcess{nullptr, nullptr, nullptr, nullptr, FfmpegProgram(), stop, false};
  const std::string& program = process->program;
  // A name the PATH did not hold: given to CreateProcess, it would be sought where the PATH search
  // above would not.
  if (!IsPath(program)) {
    *error = MissingText(program);
    return false;
  }
  SECURITY_ATTRIBUTES inherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

  char tempDir[MAX_PATH + 1];
  char logName[MAX_PATH + 1];
  if (!GetTempPathA(sizeof tempDir, tempDir) || !GetTempFileNameA(tempDir, "qvf", 0, logName)) {
    *error = WindowsErrorText("cannot make the log file for", program);
    return false;
  }
  HANDLE log = CreateFileA(
      logName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (log == INVALID_HANDLE_VALUE) {
    *error = WindowsErrorText("cannot make the log file for", program);
    DeleteFileA(logName);
    return false;
  }
  process->log = log;

  HANDLE childInput = nullptr;
  HANDLE input = nullptr;
  if (feedInput) {
    // A large pipe lets a whole frame go while ffmpeg is still busy with the one before.
    if (!CreatePipe(&childInput, &input, &inherited, 1 << 20)) {
      *error = WindowsErrorText("cannot make the input pipe for", program);
      CloseIfOpen(&process->log);
      return false;
    }
    SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  } else {
    childInput = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
  }

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::string line = CommandLine(words);
  STARTUPINFOEXA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput;
  startup.StartupInfo.hStdOutput = log;
  startup.StartupInfo.hStdError = log;
  // Only its standard handles are inherited: the files the player opened (the package, the music)
  // are none of ffmpeg's business. Where the list cannot be made, every inheritable handle goes,
  // as before there was such a list.
  HANDLE handed[2] = {childInput, log};
  std::vector<char> attributeBytes;
  SIZE_T attributeSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  attributeBytes.resize(attributeSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
  bool listed =
      attributeSize > 0 && InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize);
  if (listed && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                          sizeof handed, nullptr, nullptr)) {
    startup.lpAttributeList = attributes;
  }
  // Started suspended so that it is inside its job before it can start anything of its own.
  PROCESS_INFORMATION info;
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                      (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, flags, nullptr,
                                workFolder.path.c_str(), &startup.StartupInfo, &info);
  DWORD startError = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attributes);
  if (childInput && childInput != INVALID_HANDLE_VALUE) CloseHandle(childInput);
  if (!started) {
    if (input) CloseHandle(input);
    CloseIfOpen(&process->log);
    if (startError == ERROR_FILE_NOT_FOUND || startError == ERROR_PATH_NOT_FOUND) {
      *error = MissingText(program);
    } else {
      *error = "cannot start " + program + ": " + OutputWindowsErrorText(startError, program);
    }
    return false;
  }
  process->job = JobForProcess(info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process->process = info.hProcess;
  process->input = input;
  return true;
}

bool FfmpegProcessWrite(FfmpegProcess* process, const void* bytes, size_t size,
                        std::string* error) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    DWORD chunk = DWORD(size > (1u << 30) ? (1u << 30) : size);
    DWORD written = 0;
    if (!process->input || !WriteFile(process->input, at, chunk, &written, nullptr)) {
      DWORD code = GetLastError();
      *error = code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA
                   ? process->program + " stopped reading the frames"
                   : WindowsErrorText("cannot write the frames to", process->program);
      return false;
    }
    at += written;
    size -= written;
  }
  return true;
}

bool FfmpegProcessWait(FfmpegProcess* process, std::string* error) {
  CloseIfOpen(&process->input);
  if (!process->process) return false;
  bool expired = false;
  while (WaitForSingleObject(process->process, process->stop ? 20 : INFINITE) == WAIT_TIMEOUT) {
    if (FfmpegStopExpired(process->stop)) {
      expired = true;
      EndProcessAndJob(process);
      WaitForSingleObject(process->process, INFINITE);
      break;
    }
  }
  DWORD code = 1;
  GetExitCodeProcess(process->process, &code);
  CloseIfOpen(&process->process);
  CloseIfOpen(&process->job);
  bool ok = !expired && code == 0;
  if (expired || process->terminated) {
    *error = StopTimeoutText(*process);
  } else if (!ok) {
    *error = FailureText(*process, ReadLogTail(process->log), "exit code " + std::to_string(code));
  }
  CloseIfOpen(&process->log);
  return ok;
}

void FfmpegProcessTerminate(FfmpegProcess* process) {
  if (!process->process) return;
  process->terminated = true;
  EndProcessAndJob(process);
}

void FfmpegProcessKill(FfmpegProcess* process) {
  CloseIfOpen(&process->input);
  if (process->process) {
    EndProcessAndJob(process);
    WaitForSingleObject(process->process, INFINITE);
  }
  CloseIfOpen(&process->process);
  CloseIfOpen(&process->job);
  CloseIfOpen(&process->log);
}

#else

bool FfmpegProcessStart(FfmpegProcess* process, const std::vector<std::string>& args,
                        bool feedInput, const OutputFolder& workFolder, FfmpegStop* stop,
                        std::string* error) {
  *process = FfmpegProcess{0, -1, -1, FfmpegProgram(), stop, false};
  const std::string& program = process->program;
  process->log = LogFileOpen();
  if (process->log < 0) {
    *error = "cannot make the log file for " + program + " in " + kLogFallbackDir + ": " +
             strerror(errno);
    return false;
  }
  // Both ends close on exec, so no other child started meanwhile holds the pipe open and keeps
  // ffmpeg from seeing the end of its input; dup2 gives the child its own end without the flag.
  // The capture's end does not block: whatever holds the other end (a process that ffmpeg left
  // behind and that never reads), a write waits only as long as the stop allows.
  int pipeEnds[2] = {-1, -1};
  if (feedInput && (pipe2(pipeEnds, O_CLOEXEC) != 0 ||
                    fcntl(pipeEnds[1], F_SETFL, fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK) != 0)) {
    *error = "cannot make the input pipe for " + program + ": " + strerror(errno);
    if (pipeEnds[0] >= 0) close(pipeEnds[0]);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    CloseIfOpen(&process->log);
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (feedInput) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, process->log, 1);
  posix_spawn_file_actions_adddup2(&actions, process->log, 2);
  // By the opened directory, not its path: a path that others could change on the way, or one
  // longer than the system takes, does not matter.
  posix_spawn_file_actions_addfchdir_np(&actions, workFolder.fd);
  // Then only its standard streams stay: the files the player opened without close-on-exec (the
  // package, the music) are none of ffmpeg's business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A process group of its own keeps the terminal's Ctrl-C away from it. SIGPIPE, which the
  // capture ignores, is set back to its default for ffmpeg; the signals the capture catches are
  // reset by the exec itself, and those it found ignored stay ignored, as under nohup.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  int result = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (feedInput) close(pipeEnds[0]);

  if (result != 0) {
    if (feedInput) close(pipeEnds[1]);
    CloseIfOpen(&process->log);
    *error = result == ENOENT ? MissingText(program)
                              : "cannot start " + program + ": " + strerror(result);
    return false;
  }
  process->pid = pid;
  process->input = feedInput ? pipeEnds[1] : -1;
  return true;
}

bool FfmpegProcessWrite(FfmpegProcess* process, const void* bytes, size_t size,
                        std::string* error) {
  const char* at = static_cast<const char*>(bytes);
  if (process->input < 0) {
    *error = "cannot write the frames to " + process->program + ": its input is closed";
    return false;
  }
  while (size > 0) {
    ssize_t written = write(process->input, at, size);
    if (written >= 0) {
      at += written;
      size -= size_t(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The pipe is full. The wait is cut into short ones so that a stop's end of grace is seen
      // even when nothing ever reads again.
      if (FfmpegStopExpired(process->stop)) {
        *error = StopTimeoutText(*process);
        return false;
      }
      pollfd ready = {process->input, POLLOUT, 0};
      poll(&ready, 1, int(kStopPollInterval.count()));
      continue;
    }
    *error = errno == EPIPE
                 ? process->program + " stopped reading the frames"
                 : "cannot write the frames to " + process->program + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool FfmpegProcessWait(FfmpegProcess* process, std::string* error) {
  CloseIfOpen(&process->input);
  if (process->pid == 0) return false;
  int status = 0;
  bool expired = false;
  if (!process->stop) {
    status = WaitForChild(process->pid);
  } else {
    for (;;) {
      const pid_t ended = waitpid(process->pid, &status, WNOHANG);
      if (ended == process->pid || (ended < 0 && errno != EINTR)) break;
      if (FfmpegStopExpired(process->stop)) {
        expired = true;
        FfmpegProcessTerminate(process);
        status = WaitForChild(process->pid);
        break;
      }
      std::this_thread::sleep_for(kStopPollInterval);
    }
  }
  process->pid = 0;
  bool ok = !expired && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (expired || process->terminated) {
    *error = StopTimeoutText(*process);
  } else if (!ok) {
    std::string log = ReadLogTail(process->log);
    // 127 is what a child that could not run the program ends with, where spawning itself does
    // not report the missing program.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && log.empty()) {
      *error = MissingText(process->program);
    } else if (WIFEXITED(status)) {
      *error = FailureText(*process, log, "exit status " + std::to_string(WEXITSTATUS(status)));
    } else {
      *error = FailureText(*process, log, "killed by signal " + std::to_string(WTERMSIG(status)));
    }
  }
  CloseIfOpen(&process->log);
  return ok;
}

void FfmpegProcessTerminate(FfmpegProcess* process) {
  if (process->pid == 0) return;
  process->terminated = true;
  // The child leads its own process group, and its pid stays its own until it is waited for. The
  // child itself too, in case it left the group.
  kill(-process->pid, SIGKILL);
  kill(process->pid, SIGKILL);
}

void FfmpegProcessKill(FfmpegProcess* process) {
  CloseIfOpen(&process->input);
  if (process->pid != 0) {
    FfmpegProcessTerminate(process);
    WaitForChild(process->pid);
    process->pid = 0;
  }
  CloseIfOpen(&process->log);
}

#endif
