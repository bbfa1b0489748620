// One run of Debian's ffmpeg, started by the frame writer for a video output: once to encode the
// frames it is fed on its standard input, once more to put the sound track beside them. The
// program is $QV_FFMPEG when set, else "ffmpeg" looked up on the PATH.
//
// The arguments go to the program as they are, never through a shell, so any output name is safe.
// The child runs in a process group of its own (on Windows: a new process group, which a console
// Ctrl-C does not reach), so an interrupt on the terminal reaches only the capture, which then
// ends ffmpeg itself. Its standard error goes to a file without a name (on Linux a memory file, or
// one in /tmp, never in $TMPDIR) whose last lines make the error text when it fails. The child's
// standard streams are set up from descriptors above 2, so the caller's descriptors 0, 1 and 2
// must be open (qvcapture sees to that first, see standard_streams.h). Writing to an ffmpeg that
// has died is a failure, never a signal: the capture program ignores SIGPIPE.
//
// Errors come back as one line. A process is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct FfmpegProcess {
#ifdef _WIN32
  void* process;  // HANDLE of the child, null when none runs
  void* input;    // HANDLE of the write end of its standard input, null when closed
  void* log;      // HANDLE of the temporary file holding its standard error
#else
  int pid;    // 0 when none runs
  int input;  // write end of its standard input, -1 when closed
  int log;    // the temporary file holding its standard error, -1 when none
#endif
};

// The text given when the program cannot be found.
extern const char kFfmpegMissingText[];

// Starts the program with `args` (without the program's own name). With `feedInput` its standard
// input is a pipe written through FfmpegProcessWrite; otherwise it reads nothing. False, with the
// error text (kFfmpegMissingText when the program is not there), when it cannot be started.
bool FfmpegProcessStart(FfmpegProcess* process, const std::vector<std::string>& args,
                        bool feedInput, std::string* error);

// Writes `size` bytes to the program's standard input, waiting while the pipe is full. False, with
// the error text, once the program has stopped reading (it died) or the write fails otherwise.
bool FfmpegProcessWrite(FfmpegProcess* process, const void* bytes, size_t size, std::string* error);

// Closes the program's standard input and waits for it to end. False, with the error text holding
// the last lines it wrote to its standard error, when it did not end with status 0.
bool FfmpegProcessWait(FfmpegProcess* process, std::string* error);

// Ends the program at once (closing its input and killing it) and waits for it.
void FfmpegProcessKill(FfmpegProcess* process);
