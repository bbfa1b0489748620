#include "capture/output_lock.h"

#include <cerrno>

#include "capture/output_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

OutputLockResult OutputLockTake(OutputLock* lock, const std::string& path, std::string* error) {
  lock->path = path;
  // No sharing: a second open of the file fails while this handle lives, and the system deletes
  // the file when the handle closes, however the process ends.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    lock->handle = handle;
    return kOutputLockTaken;
  }
  lock->handle = nullptr;
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION) return kOutputLockBusy;
  *error = "Windows error " + std::to_string(code);
  return kOutputLockFailed;
}

bool OutputLockHeld(const OutputLock& lock) { return lock.handle != nullptr; }

void OutputLockRelease(OutputLock* lock) {
  if (lock->handle) CloseHandle(lock->handle);
  lock->handle = nullptr;
}

#else

OutputLockResult OutputLockTake(OutputLock* lock, const std::string& path, std::string* error) {
  lock->path = path;
  lock->fd = -1;
  // The holder removes the file before it lets go, so a file locked here may already be unlinked:
  // the lock counts only while the name still leads to the locked file. A few rounds cover
  // captures that end one after another meanwhile.
  for (int round = 0; round < 100; ++round) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = OutputErrorText(errno);
      return kOutputLockFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lockError = errno;
      if (lockError == EWOULDBLOCK || lockError == EINTR) {
        close(fd);
        return kOutputLockBusy;
      }
      // A file system without locks: the capture goes on unguarded rather than not at all.
      lock->fd = fd;
      return kOutputLockTaken;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock->fd = fd;
      return kOutputLockTaken;
    }
    close(fd);
  }
  return kOutputLockBusy;
}

bool OutputLockHeld(const OutputLock& lock) { return lock.fd >= 0; }

void OutputLockRelease(OutputLock* lock) {
  if (lock->fd < 0) return;
  unlink(lock->path.c_str());
  close(lock->fd);
  lock->fd = -1;
}

#endif
