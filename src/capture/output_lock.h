// One capture at a time per output. The output records take the lock of their output (a hidden
// file inside a directory output, or beside a file output) before they write anything and hold it
// until the output is finished or abandoned, so a second capture to the same output refuses at its
// start instead of removing or mixing the first one's files. Captures to different outputs never
// meet.
//
// The lock file is opened in its folder without following a link and only as a regular file:
// whatever else stands at its name (a link, dangling or not, a directory, a pipe) is removed as an
// entry first, so the lock never creates or opens a file anywhere else. On Linux the lock is
// flock() on the file, which the system drops when its holder dies, even by SIGKILL: a lock file
// left by a killed capture is taken over by the next. The holder removes the file when it lets go.
// On Windows the lock file is opened without sharing and deleted on close; it is made only where
// nothing stands, and a file already there is opened only when it is that file itself, not one a
// link led to (wine takes a Unix link to a file for the file it leads to). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "capture/output_folder.h"

struct OutputLock {
#ifdef _WIN32
  void* handle = nullptr;  // null when not held
#else
  int fd = -1;        // -1 when not held
  int folderFd = -1;  // the folder holding the lock file, for the removal at the release
#endif
  std::string name;
};

enum OutputLockResult : uint8_t {
  kOutputLockTaken,
  kOutputLockBusy,    // another capture holds it
  kOutputLockFailed,  // the lock file cannot be made: *reason holds the system's reason
};

// Takes the lock whose file is `name` in `folder`, without waiting.
OutputLockResult OutputLockTake(OutputLock* lock, const OutputFolder& folder,
                                const std::string& name, std::string* reason);

// Whether `lock` is held.
bool OutputLockHeld(const OutputLock& lock);

// Removes the lock file and lets the lock go; nothing happens when it is not held.
void OutputLockRelease(OutputLock* lock);
