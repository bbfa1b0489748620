#include "capture/output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <direct.h>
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

}  // namespace

std::string OutputErrorText(int errorNumber) {
  const char* text = strerror(errorNumber);
  return text ? std::string(text) : "error " + std::to_string(errorNumber);
}

std::string OutputTempPath(const std::string& path, const char* suffix) {
  size_t nameAt = path.size();
  while (nameAt > 0 && !IsSeparator(path[nameAt - 1])) --nameAt;
  return path.substr(0, nameAt) + "." + path.substr(nameAt) + suffix;
}

bool OutputFileOpen(OutputFile* file, const std::string& path, std::string* error) {
  file->path = path;
  file->tempPath = OutputTempPath(path, ".partial");
  // A stale temporary file (or a link standing at its name) is dropped first, so the new file is
  // created rather than written through whatever was there.
  remove(file->tempPath.c_str());
  file->stream = fopen(file->tempPath.c_str(), "wb");
  if (!file->stream) {
    *error = "cannot write " + path + ": " + OutputErrorText(errno);
    return false;
  }
  return true;
}

bool OutputFileWrite(OutputFile* file, const void* bytes, size_t size, std::string* error) {
  if (fwrite(bytes, 1, size, file->stream) == size) return true;
  *error = "cannot write " + file->path + ": " + OutputErrorText(errno);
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
    *error =
        "cannot write " + file->path + ": " + OutputErrorText(flushed ? closeError : flushError);
    remove(file->tempPath.c_str());
    return false;
  }
  if (!OutputRename(file->tempPath, file->path, error)) {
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

bool OutputRename(const std::string& from, const std::string& to, std::string* error) {
#ifdef _WIN32
  // Windows' rename refuses an existing target.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *error = "cannot write " + to + ": Windows error " + std::to_string(GetLastError());
  return false;
#else
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = "cannot write " + to + ": " + OutputErrorText(errno);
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
