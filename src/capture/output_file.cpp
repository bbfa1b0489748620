#include "capture/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The longest file name the usual file systems take, in bytes.
constexpr size_t kNameMax = 255;

// FNV-1a: any fixed hash of the name does; this one is short to write and spreads well.
uint64_t NameHash(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

std::string OutputErrorText(int errorNumber) {
  const char* text = strerror(errorNumber);
  return text ? std::string(text) : "error " + std::to_string(errorNumber);
}

std::string OutputTempPath(const std::string& path, const char* suffix) {
  size_t nameAt = path.size();
  while (nameAt > 0 && !IsSeparator(path[nameAt - 1])) --nameAt;
  const std::string name = path.substr(nameAt);
  const size_t suffixLength = strlen(suffix);
  if (1 + name.size() + suffixLength <= kNameMax)
    return path.substr(0, nameAt) + "." + name + suffix;
  char hash[24];
  snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(NameHash(name)));
  const size_t kept = kNameMax - 1 - strlen(hash) - suffixLength;
  return path.substr(0, nameAt) + "." + name.substr(0, kept) + hash + suffix;
}

bool OutputNameCheck(const std::string& path, std::string* error) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) return true;
    *error = "cannot write " + path + ": it is a directory";
    return false;
  }
#ifdef _WIN32
  const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IWRITE);
#else
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
#endif
  if (fd < 0) {
    // Made meanwhile by someone else: the name is a file's name all the same.
    if (errno == EEXIST) return true;
    *error = "cannot write " + path + ": " + OutputErrorText(errno);
    return false;
  }
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
  remove(path.c_str());
  return true;
}

bool OutputFileOpen(OutputFile* file, const std::string& path, std::string* error,
                    const std::string& shownPath) {
  file->path = path;
  file->shownPath = shownPath.empty() ? path : shownPath;
  file->tempPath = OutputTempPath(path, ".partial");
  // A stale temporary file (or a link standing at its name) is dropped first, so the new file is
  // created rather than written through whatever was there.
  remove(file->tempPath.c_str());
  file->stream = fopen(file->tempPath.c_str(), "wb");
  if (!file->stream) {
    *error = "cannot write " + file->shownPath + ": " + OutputErrorText(errno);
    return false;
  }
  return true;
}

bool OutputFileWrite(OutputFile* file, const void* bytes, size_t size, std::string* error) {
  if (fwrite(bytes, 1, size, file->stream) == size) return true;
  *error = "cannot write " + file->shownPath + ": " + OutputErrorText(errno);
  return false;
}

bool OutputFileCommit(OutputFile* file, std::string* error) {
  // A full disk often shows only when the buffered bytes go out, at the flush or the close.
  bool flushed = fflush(file->stream) == 0 && !ferror(file->stream);
  int flushError = errno;
  bool closed = fclose(file->stream) == 0;
  int closeError = errno;
  file->stream = nullptr;
  if (!flushed || !closed) {
    *error = "cannot write " + file->shownPath + ": " +
             OutputErrorText(flushed ? closeError : flushError);
    remove(file->tempPath.c_str());
    return false;
  }
  if (!OutputRename(file->tempPath, file->path, error, file->shownPath)) {
    remove(file->tempPath.c_str());
    return false;
  }
  return true;
}

void OutputFileDiscard(OutputFile* file) {
  if (file->stream) fclose(file->stream);
  file->stream = nullptr;
  if (!file->tempPath.empty()) remove(file->tempPath.c_str());
}

bool OutputRename(const std::string& from, const std::string& to, std::string* error,
                  const std::string& shownPath) {
  const std::string& shown = shownPath.empty() ? to : shownPath;
#ifdef _WIN32
  // Windows' rename refuses an existing target.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *error = "cannot write " + shown + ": Windows error " + std::to_string(GetLastError());
  return false;
#else
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = "cannot write " + shown + ": " + OutputErrorText(errno);
  return false;
#endif
}

bool OutputDirMake(const std::string& path, bool* made, std::string* error) {
  *made = false;
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    *error = "cannot use " + path + " as the output directory: it is not a directory";
    return false;
  }
#ifdef _WIN32
  int result = _mkdir(path.c_str());
#else
  int result = mkdir(path.c_str(), 0777);
#endif
  if (result != 0) {
    *error = "cannot make the directory " + path + ": " + OutputErrorText(errno);
    return false;
  }
  *made = true;
  return true;
}

void OutputDirRemoveIfEmpty(const std::string& path) {
  // rmdir removes only an empty directory, which is exactly the test wanted.
#ifdef _WIN32
  _rmdir(path.c_str());
#else
  rmdir(path.c_str());
#endif
}

std::vector<std::string> OutputDirNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* listing = opendir(path.c_str());
  if (!listing) return names;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

void OutputDirRemoveTree(const std::string& path) {
  for (const std::string& name : OutputDirNames(path)) {
    const std::string entry = path + "/" + name;
    struct stat status;
#ifdef _WIN32
    const bool isDirectory = stat(entry.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#else
    const bool isDirectory = lstat(entry.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
    if (isDirectory) {
      OutputDirRemoveTree(entry);
    } else {
      remove(entry.c_str());
    }
  }
  OutputDirRemoveIfEmpty(path);
}
