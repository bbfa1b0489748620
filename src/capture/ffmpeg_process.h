// One run of ffmpeg (Debian's, on Linux), started by the frame writer for a video output: once to
// encode the frames it is fed on its standard input, once more to put the sound track beside them.
// The program is $QV_FFMPEG when set, else "ffmpeg" looked up on the PATH. QV_FFMPEG is taken as a
// shell takes a command: a bare name is looked up on the PATH, a relative path is relative to the
// directory the capture runs in (not to the staging directory where ffmpeg works). On Windows a
// name (".exe" added when it has none) is looked up on the PATH alone: not beside qvcapture.exe nor
// in the directory the capture runs in, where Windows' own search would look first and where a
// downloaded demo could have brought an ffmpeg.exe.
//
// The arguments go to the program as they are, never through a shell, so any output name is safe.
// It works in a directory given by the caller (the output's private staging directory), so every
// file it reads or writes is named relative to it, and no name beside the output reaches it. The
// child runs in a process group of its own (on Windows: a new process group, which a console
// Ctrl-C does not reach, inside a job of its own), so an interrupt on the terminal reaches only the
// capture, which then ends ffmpeg itself, with everything ffmpeg started. It inherits its standard
// streams and nothing else of the capture's. Its standard error goes to a file without a name
// (on Linux a memory file, or one in /tmp, never in $TMPDIR) whose last lines make the error text
// when it fails. The child's standard streams are set up from descriptors above 2, so the caller's
// descriptors 0, 1 and 2 must be open (qvcapture sees to that first, see standard_streams.h).
// Writing to an ffmpeg that has died is a failure, never a signal: the capture program ignores
// SIGPIPE.
//
// A capture asked to stop (SIGINT, SIGTERM, SIGHUP) ends within seconds whatever ffmpeg does: once
// the stop is requested, a wait for ffmpeg gives up kFfmpegStopGraceMs after the first look that
// saw the request and ends ffmpeg's process group (FfmpegStop, shared by both runs of a capture).
// That holds for a write of frames too, whatever holds the other end of the pipe (a process ffmpeg
// left behind in a session of its own, out of reach of its process group, that never reads).
//
// Errors come back as one line. A process is used by one thread at a time, but for
// FfmpegProcessTerminate.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/output_folder.h"

// How long ffmpeg may still take once the capture is asked to stop: enough to finish a video of
// the frames done on a slow machine, short enough that a stop is a stop.
constexpr int64_t kFfmpegStopGraceMs = 5000;

// A capture's request to stop, as the waits for ffmpeg see it.
struct FfmpegStop {
  const volatile sig_atomic_t* requested;  // non-zero once asked to stop; null: never
  std::atomic<int64_t> deadlineMs;         // steady-clock ms; 0 until a look saw the request
};

// Whether the stop was requested and its grace has run out; the first call that sees the request
// starts the grace. False for a null stop. Any thread.
bool FfmpegStopExpired(FfmpegStop* stop);

struct FfmpegProcess {
#ifdef _WIN32
  void* process;  // HANDLE of the child, null when none runs
  void* input;    // HANDLE of the write end of its standard input, null when closed
  void* log;      // HANDLE of the temporary file holding its standard error
  void* job;      // HANDLE of the job holding it and what it starts, null when none
#else
  int pid;    // 0 when none runs
  int input;  // write end of its standard input, -1 when closed
  int log;    // the temporary file holding its standard error, -1 when none
#endif
  std::string program;  // as started and named in lines, taken from QV_FFMPEG at the start
  FfmpegStop* stop;     // the capture's stop, or null
  bool terminated;      // ended by FfmpegProcessTerminate: its own end says nothing
};

// The text given when the PATH's ffmpeg cannot be found (a program named by QV_FFMPEG that is not
// there gets a line that names it).
extern const char kFfmpegMissingText[];

// Starts the program with `args` (without the program's own name) in the directory `workFolder`.
// With `feedInput` its standard input is a pipe written through FfmpegProcessWrite; otherwise it
// reads nothing. `stop` (may be null) bounds the wait for its end and for its pipe. False, with the
// error text, when it cannot be started.
bool FfmpegProcessStart(FfmpegProcess* process, const std::vector<std::string>& args,
                        bool feedInput, const OutputFolder& workFolder, FfmpegStop* stop,
                        std::string* error);

// Writes `size` bytes to the program's standard input, waiting while the pipe is full, but never
// past the stop's grace. False, with the error text, once the program has stopped reading (it died
// or was terminated), the stop's grace has run out, or the write fails otherwise.
bool FfmpegProcessWrite(FfmpegProcess* process, const void* bytes, size_t size, std::string* error);

// Closes the program's standard input and waits for it to end: without end, or once the stop's
// grace has run out, when its process group is ended. False, with the error text holding the last
// lines it wrote to its standard error, when it did not end with status 0 in time.
bool FfmpegProcessWait(FfmpegProcess* process, std::string* error);

// Ends the program's process group now, without waiting: a write blocked on its full pipe in
// another thread then fails. Safe from any thread while the process has not been waited for; once
// it has been, this signals nothing, as its number may be another process's by then.
void FfmpegProcessTerminate(FfmpegProcess* process);

// Ends the program at once (closing its input and ending its process group) and waits for it.
// Signals nothing once the process has been waited for.
void FfmpegProcessKill(FfmpegProcess* process);
