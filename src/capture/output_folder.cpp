#include "capture/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

// A tree deeper than this is left where it is: no capture makes one, and walking it takes a
// descriptor per level.
constexpr int kRemoveDepth = 64;

constexpr int kPrivateAttempts = 100;

// Six letters and digits, as mkdtemp draws them: about 5.7e10 names, so a name made in advance by
// someone else is a matter of luck, and a taken one only costs another draw.
std::string RandomSuffix() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
  return suffix;
}

#ifdef _WIN32

std::string Join(const OutputFolder& folder, const std::string& name) {
  return folder.path + "/" + name;
}

OutputEntryKind EntryKindOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kOutputEntryNone;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kOutputEntryOther;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kOutputEntryDirectory;
  return kOutputEntryFile;
}

std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "/*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// The volume and file index of what stands at `path`: a link or junction itself, never what it
// leads to.
bool IdentityOf(const std::string& path, uint32_t* volume, uint64_t* index) {
  HANDLE handle = CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (!known) return false;
  *volume = information.dwVolumeSerialNumber;
  *index = (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

// Where the system reached with `handle`, in full; empty when it cannot say.
std::string FinalPathOf(HANDLE handle) {
  char path[4 * MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= sizeof path) return "";
  return std::string(path, length);
}

// The final path of the directory `path` with a separator after it, where the final paths of its
// entries begin; empty when it cannot be told.
std::string FolderFinalPath(const std::string& path) {
  HANDLE opened = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return "";
  std::string finalPath = FinalPathOf(opened);
  CloseHandle(opened);
  if (!finalPath.empty() && finalPath.back() != '\\') finalPath += '\\';
  return finalPath;
}

// Whether `handle` reached the entry `name` itself of the directory whose FolderFinalPath is
// `folderFinal`.
bool HandleIsEntry(const std::string& folderFinal, const std::string& name, HANDLE handle) {
  // Windows' names are the same in any case.
  return !folderFinal.empty() &&
         lstrcmpiA(FinalPathOf(handle).c_str(), (folderFinal + name).c_str()) == 0;
}

// Whether what stands at `path`, the entry `name` of a directory whose FolderFinalPath is
// `folderFinal`, is the entry itself when it is opened: always on Windows, which opens a link
// itself when asked; not for a Unix link under wine, which takes it for what it leads to, and
// whose removal (DeleteFile or RemoveDirectory) would then remove that in its stead.
bool EntryIsItself(const std::string& path, const std::string& folderFinal,
                   const std::string& name) {
  HANDLE entry = CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return false;
  const bool itself = HandleIsEntry(folderFinal, name, entry);
  CloseHandle(entry);
  return itself;
}

// Removes the entry `name` of the directory `folder` (whose FolderFinalPath is `folderFinal`).
bool RemovePath(const std::string& folder, const std::string& folderFinal, const std::string& name,
                int depth) {
  const std::string path = folder + "/" + name;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  const bool isDirectory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A link or junction goes as an entry: DeleteFile and RemoveDirectory remove the link itself. A
  // link that wine follows stays where it is.
  if (!EntryIsItself(path, folderFinal, name)) return false;
  if (!isDirectory) return DeleteFileA(path.c_str()) != 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveDirectoryA(path.c_str()) != 0;
  if (depth >= kRemoveDepth) return false;
  const std::string pathFinal = FolderFinalPath(path);
  for (const std::string& child : NamesIn(path)) RemovePath(path, pathFinal, child, depth + 1);
  return RemoveDirectoryA(path.c_str()) != 0;
}

#else

// The directory `path` names and its last part there.
void PathSplit(const std::string& path, std::string* parent, std::string* name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  *parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  *name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool RemoveAt(int dirFd, const std::string& name, int depth) {
  if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  // Linux says EISDIR for a directory; the standard allows EPERM.
  if ((errno != EISDIR && errno != EPERM) || depth >= kRemoveDepth) return false;
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Replaced by something else than a directory meanwhile: that goes as an entry.
    return unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
  }
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  for (const std::string& child : names) RemoveAt(fd, child, depth + 1);
  closedir(listing);
  return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

#endif

}  // namespace

std::string OutputErrorText(int errorNumber) {
  const char* text = strerror(errorNumber);
  return text ? std::string(text) : "error " + std::to_string(errorNumber);
}

#ifdef _WIN32

bool OutputFolderHandleIsEntry(const OutputFolder& folder, const std::string& name, void* handle) {
  return HandleIsEntry(FolderFinalPath(folder.path), name, static_cast<HANDLE>(handle));
}

std::string OutputWindowsErrorText(unsigned long code, const std::string& subject) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string line = length > 0 && text ? std::string(text, length) : "";
  if (text) LocalFree(text);
  // The message ends in a period and a line break; one of several lines is joined.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  for (size_t at = line.find("%1"); at != std::string::npos; at = line.find("%1", at)) {
    line.replace(at, 2, subject);
    at += subject.size();
  }
  const std::string number = "Windows error " + std::to_string(code);
  return line.empty() ? number : line + " (" + number + ")";
}

bool OutputFolderOpen(OutputFolder* folder, const std::string& path, std::string* reason) {
  OutputFolderClose(folder);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    *reason = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                  ? OutputErrorText(ENOENT)
                  : OutputWindowsErrorText(code);
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *reason = OutputErrorText(ENOTDIR);
    return false;
  }
  folder->path = path;
  return true;
}

bool OutputFolderMakeOpen(OutputFolder* folder, const std::string& path, OutputFolderMade* made,
                          std::string* reason) {
  OutputFolderMadeForget(made);
  if (EntryKindOf(path) != kOutputEntryNone) return OutputFolderOpen(folder, path, reason);
  if (!CreateDirectoryA(path.c_str(), nullptr)) {
    *reason = OutputWindowsErrorText(GetLastError());
    return false;
  }
  // Without its identity the directory is never removed: left empty rather than removed unchecked.
  if (IdentityOf(path, &made->volume, &made->index)) made->path = path;
  if (OutputFolderOpen(folder, path, reason)) return true;
  OutputFolderMadeRemove(made);
  return false;
}

bool OutputFolderMadeHolds(const OutputFolderMade& made) { return !made.path.empty(); }

void OutputFolderMadeRemove(OutputFolderMade* made) {
  uint32_t volume = 0;
  uint64_t index = 0;
  // Windows works by path: the identity tells whether the path still leads to the directory made.
  if (!made->path.empty() && IdentityOf(made->path, &volume, &index) && volume == made->volume &&
      index == made->index) {
    RemoveDirectoryA(made->path.c_str());
  }
  OutputFolderMadeForget(made);
}

void OutputFolderMadeForget(OutputFolderMade* made) { *made = OutputFolderMade(); }

void OutputFolderClose(OutputFolder* folder) { folder->path.clear(); }

bool OutputFolderIsOpen(const OutputFolder& folder) { return !folder.path.empty(); }

bool OutputFolderMakePrivate(const OutputFolder& parent, const std::string& prefix,
                             OutputFolder* child, std::string* name, std::string* reason) {
  for (int attempt = 0; attempt < kPrivateAttempts; ++attempt) {
    const std::string candidate = prefix + RandomSuffix();
    // Fails on any entry at the name, a link or junction included.
    if (!CreateDirectoryA(Join(parent, candidate).c_str(), nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_ALREADY_EXISTS) continue;
      *reason = OutputWindowsErrorText(code);
      return false;
    }
    *name = candidate;
    return OutputFolderOpen(child, Join(parent, candidate), reason);
  }
  *reason = "no free name after " + std::to_string(kPrivateAttempts) + " tries";
  return false;
}

OutputEntryKind OutputFolderEntryKind(const OutputFolder& folder, const std::string& name) {
  return EntryKindOf(Join(folder, name));
}

std::vector<std::string> OutputFolderNames(const OutputFolder& folder) {
  return NamesIn(folder.path);
}

bool OutputFolderRemove(const OutputFolder& folder, const std::string& name) {
  return RemovePath(folder.path, FolderFinalPath(folder.path), name, 0);
}

FILE* OutputFolderCreate(const OutputFolder& folder, const std::string& name, std::string* reason) {
  const int fd = _open(Join(folder, name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *reason = OutputErrorText(errno);
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "wb");
  if (!stream) {
    *reason = OutputErrorText(errno);
    _close(fd);
  }
  return stream;
}

bool OutputFolderMove(const OutputFolder& from, const std::string& fromName, const OutputFolder& to,
                      const std::string& toName, bool replace, std::string* reason) {
  if (MoveFileExA(Join(from, fromName).c_str(), Join(to, toName).c_str(),
                  replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    return true;
  }
  *reason = OutputWindowsErrorText(GetLastError());
  return false;
}

OutputExchangeResult OutputFolderExchange(const OutputFolder&, const std::string&,
                                          const OutputFolder&, const std::string&, std::string*) {
  return kOutputExchangeUnsupported;
}

#else

bool OutputFolderOpen(OutputFolder* folder, const std::string& path, std::string* reason) {
  OutputFolderClose(folder);
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *reason = OutputErrorText(errno);
    return false;
  }
  folder->fd = fd;
  folder->path = path;
  return true;
}

bool OutputFolderMakeOpen(OutputFolder* folder, const std::string& path, OutputFolderMade* made,
                          std::string* reason) {
  OutputFolderMadeForget(made);
  if (OutputFolderOpen(folder, path, reason)) return true;
  // Something there that cannot be opened as a directory: the open's reason stands.
  struct stat status;
  if (lstat(path.c_str(), &status) == 0) return false;
  std::string parentPath, name;
  PathSplit(path, &parentPath, &name);
  // O_PATH: the parent is only searched, as the open by path above does, never read.
  const int parentFd = open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    *reason = OutputErrorText(errno);
    return false;
  }
  int fd = -1;
  if (mkdirat(parentFd, name.c_str(), 0777) == 0) {
    fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0 || fstat(fd, &status) != 0) {
    // A new directory swapped for another entry in the moment after the mkdirat is someone
    // else's now: it is not recorded, so never removed.
    *reason = OutputErrorText(errno);
    if (fd >= 0) close(fd);
    close(parentFd);
    return false;
  }
  folder->fd = fd;
  folder->path = path;
  made->parentFd = parentFd;
  made->name = name;
  made->device = uint64_t(status.st_dev);
  made->inode = uint64_t(status.st_ino);
  return true;
}

bool OutputFolderMadeHolds(const OutputFolderMade& made) { return made.parentFd >= 0; }

void OutputFolderMadeRemove(OutputFolderMade* made) {
  struct stat status;
  // Whoever could swap another directory in between the look and the removal can write in the
  // parent, and so could have removed that empty directory of theirs as well.
  if (made->parentFd >= 0 &&
      fstatat(made->parentFd, made->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(status.st_mode) && uint64_t(status.st_dev) == made->device &&
      uint64_t(status.st_ino) == made->inode) {
    // Refused, as meant, when anything was put in it.
    unlinkat(made->parentFd, made->name.c_str(), AT_REMOVEDIR);
  }
  OutputFolderMadeForget(made);
}

void OutputFolderMadeForget(OutputFolderMade* made) {
  if (made->parentFd >= 0) close(made->parentFd);
  *made = OutputFolderMade();
}

void OutputFolderClose(OutputFolder* folder) {
  if (folder->fd >= 0) close(folder->fd);
  folder->fd = -1;
  folder->path.clear();
}

bool OutputFolderIsOpen(const OutputFolder& folder) { return folder.fd >= 0; }

bool OutputFolderMakePrivate(const OutputFolder& parent, const std::string& prefix,
                             OutputFolder* child, std::string* name, std::string* reason) {
  for (int attempt = 0; attempt < kPrivateAttempts; ++attempt) {
    const std::string candidate = prefix + RandomSuffix();
    if (mkdirat(parent.fd, candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      *reason = OutputErrorText(errno);
      return false;
    }
    const int fd =
        openat(parent.fd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    // Someone who can write beside it may have swapped the new directory for another entry in the
    // moment between the two calls: only a directory of this process's owner is written into.
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_uid != geteuid() || fchmod(fd, 0700) != 0) {
      if (fd >= 0) close(fd);
      *reason = "the new directory " + candidate + " was replaced as it was made";
      return false;
    }
    OutputFolderClose(child);
    child->fd = fd;
    child->path = parent.path + "/" + candidate;
    *name = candidate;
    return true;
  }
  *reason = "no free name after " + std::to_string(kPrivateAttempts) + " tries";
  return false;
}

OutputEntryKind OutputFolderEntryKind(const OutputFolder& folder, const std::string& name) {
  struct stat status;
  if (fstatat(folder.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return kOutputEntryNone;
  if (S_ISREG(status.st_mode)) return kOutputEntryFile;
  if (S_ISDIR(status.st_mode)) return kOutputEntryDirectory;
  return kOutputEntryOther;
}

std::vector<std::string> OutputFolderNames(const OutputFolder& folder) {
  std::vector<std::string> names;
  // A description of its own, so the listing's position is not shared with the folder's.
  const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return names;
  }
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

bool OutputFolderRemove(const OutputFolder& folder, const std::string& name) {
  return RemoveAt(folder.fd, name, 0);
}

FILE* OutputFolderCreate(const OutputFolder& folder, const std::string& name, std::string* reason) {
  const int fd =
      openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = OutputErrorText(errno);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "wb");
  if (!stream) {
    *reason = OutputErrorText(errno);
    close(fd);
  }
  return stream;
}

bool OutputFolderMove(const OutputFolder& from, const std::string& fromName, const OutputFolder& to,
                      const std::string& toName, bool replace, std::string* reason) {
  // rename() itself refuses a file over a directory, but would put a directory over an empty one.
  if (replace && OutputFolderEntryKind(to, toName) == kOutputEntryDirectory) {
    *reason = OutputErrorText(EISDIR);
    return false;
  }
  int result = replace
                   ? renameat(from.fd, fromName.c_str(), to.fd, toName.c_str())
                   : renameat2(from.fd, fromName.c_str(), to.fd, toName.c_str(), RENAME_NOREPLACE);
  if (result != 0 && !replace && errno == EINVAL) {
    // A file system without the flag: there the check and the move are two steps.
    if (OutputFolderEntryKind(to, toName) != kOutputEntryNone) {
      *reason = OutputErrorText(EEXIST);
      return false;
    }
    result = renameat(from.fd, fromName.c_str(), to.fd, toName.c_str());
  }
  if (result == 0) return true;
  *reason = OutputErrorText(errno);
  return false;
}

OutputExchangeResult OutputFolderExchange(const OutputFolder& a, const std::string& nameA,
                                          const OutputFolder& b, const std::string& nameB,
                                          std::string* reason) {
  if (renameat2(a.fd, nameA.c_str(), b.fd, nameB.c_str(), RENAME_EXCHANGE) == 0) {
    return kOutputExchanged;
  }
  if (errno == EINVAL || errno == ENOSYS) return kOutputExchangeUnsupported;
  *reason = OutputErrorText(errno);
  return kOutputExchangeFailed;
}

#endif
