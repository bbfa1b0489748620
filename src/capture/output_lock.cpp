#include "capture/output_lock.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Rounds of taking the lock: each clears one entry in the way or meets a lock file that its
// holder unlinked as it let go, so a few cover captures that end one after another meanwhile.
constexpr int kLockRounds = 100;

}  // namespace

#ifdef _WIN32

OutputLockResult OutputLockTake(OutputLock* lock, const OutputFolder& folder,
                                const std::string& name, std::string* reason) {
  lock->name = name;
  lock->handle = nullptr;
  const std::string path = folder.path + "/" + name;
  for (int round = 0; round < kLockRounds; ++round) {
    // A link or junction at the name is not opened through: it goes as an entry.
    const OutputEntryKind kind = OutputFolderEntryKind(folder, name);
    if (kind == kOutputEntryOther || kind == kOutputEntryDirectory) {
      if (!OutputFolderRemove(folder, name)) {
        *reason = "cannot remove what stands at " + name;
        return kOutputLockFailed;
      }
      continue;
    }
    // No sharing: a second open of the file fails while this handle lives. A new file is made
    // only where nothing stands, so never through a link, dangling or not; a file already there
    // is a lock a capture holds, or one whose holder was cut off.
    const bool create = kind == kOutputEntryNone;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                create ? CREATE_NEW : OPEN_EXISTING,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_SHARING_VIOLATION) return kOutputLockBusy;
      // An entry made or gone since the look above: the next round looks again.
      if (code == ERROR_FILE_NOT_FOUND) continue;
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        *reason = OutputWindowsErrorText(code);
        return kOutputLockFailed;
      }
      // Still nothing to see, but something stands there: under wine, a Unix link that leads
      // nowhere, which wine can neither open nor remove as an entry.
      if (OutputFolderEntryKind(folder, name) == kOutputEntryNone) {
        *reason = "cannot remove what stands at " + name;
        return kOutputLockFailed;
      }
      continue;
    }
    // Windows opens a link itself when asked as above, but wine takes a Unix link to a file for
    // the file it leads to, and would remove that in its stead: such a link is left alone, and
    // the lock is not taken.
    if (!create && !OutputFolderHandleIsEntry(folder, name, handle)) {
      CloseHandle(handle);
      *reason = "cannot remove what stands at " + name;
      return kOutputLockFailed;
    }
    // The system deletes the file when the handle closes, however the process ends.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
      *reason = OutputWindowsErrorText(GetLastError());
      CloseHandle(handle);
      return kOutputLockFailed;
    }
    lock->handle = handle;
    return kOutputLockTaken;
  }
  return kOutputLockBusy;
}

bool OutputLockHeld(const OutputLock& lock) { return lock.handle != nullptr; }

void OutputLockRelease(OutputLock* lock) {
  if (lock->handle) CloseHandle(lock->handle);
  lock->handle = nullptr;
}

#else

OutputLockResult OutputLockTake(OutputLock* lock, const OutputFolder& folder,
                                const std::string& name, std::string* reason) {
  lock->name = name;
  lock->fd = -1;
  lock->folderFd = -1;
  for (int round = 0; round < kLockRounds; ++round) {
    // O_NONBLOCK: a pipe at the name must not hold the open up; it is removed below.
    const int fd = openat(folder.fd, name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat held;
    if (fd < 0 || fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      const int openError = errno;
      if (fd >= 0) close(fd);
      // A link (ELOOP), a directory (EISDIR) or another kind of entry at the name: removed as an
      // entry, never followed, and the lock file is made anew.
      const bool inTheWay = fd >= 0 || openError == ELOOP || openError == EISDIR ||
                            openError == ENXIO || openError == EWOULDBLOCK;
      if (!inTheWay) {
        *reason = OutputErrorText(openError);
        return kOutputLockFailed;
      }
      if (!OutputFolderRemove(folder, name)) {
        *reason = "cannot remove what stands at " + name;
        return kOutputLockFailed;
      }
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lockError = errno;
      if (lockError == EWOULDBLOCK || lockError == EINTR) {
        close(fd);
        return kOutputLockBusy;
      }
      // A file system without locks: the capture goes on unguarded rather than not at all.
    }
    // The holder removes the file before it lets go, so a file locked here may already be
    // unlinked: the lock counts only while the name still leads to the locked file.
    struct stat named;
    if (fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      lock->fd = fd;
      lock->folderFd = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
      return kOutputLockTaken;
    }
    close(fd);
  }
  return kOutputLockBusy;
}

bool OutputLockHeld(const OutputLock& lock) { return lock.fd >= 0; }

void OutputLockRelease(OutputLock* lock) {
  if (lock->fd < 0) return;
  if (lock->folderFd >= 0) {
    unlinkat(lock->folderFd, lock->name.c_str(), 0);
    close(lock->folderFd);
  }
  close(lock->fd);
  lock->fd = -1;
  lock->folderFd = -1;
}

#endif
