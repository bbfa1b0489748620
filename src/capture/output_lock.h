// One capture at a time per output. The frame writer takes the lock of its output (a hidden file
// inside a directory output, or beside a file output) before it writes anything and holds it until
// the output is finished or abandoned, so a second capture to the same output refuses at its start
// instead of removing or mixing the first one's files. Captures to different outputs never meet.
//
// On Linux the lock is flock() on the lock file, which the system drops when its holder dies, even
// by SIGKILL: a lock file left by a killed capture is taken over by the next. The holder removes
// the file when it lets go. On Windows the lock file is opened without sharing and deleted on
// close. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct OutputLock {
#ifdef _WIN32
  void* handle = nullptr;  // null when not held
#else
  int fd = -1;  // -1 when not held
#endif
  std::string path;
};

enum OutputLockResult : uint8_t {
  kOutputLockTaken,
  kOutputLockBusy,    // another capture holds it
  kOutputLockFailed,  // the lock file cannot be made: *error holds the system's reason
};

// Takes the lock whose file is `path`, without waiting.
OutputLockResult OutputLockTake(OutputLock* lock, const std::string& path, std::string* error);

// Whether `lock` is held.
bool OutputLockHeld(const OutputLock& lock);

// Removes the lock file and lets the lock go; nothing happens when it is not held.
void OutputLockRelease(OutputLock* lock);
