/*
 * Creates a capture's file through the folder it is staged in, writes to it, and closes it,
 * turning any failure into one line that names the file as the user knows it (shownPath).
 * OutputTempPath builds a hidden name beside a path, fitted to the usual file name limit.
 */
#include "capture/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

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

size_t OutputNameStart(const std::string& path) {
  size_t nameAt = path.size();
  while (nameAt > 0 && !IsSeparator(path[nameAt - 1])) --nameAt;
  return nameAt;
}

std::string OutputTempPath(const std::string& path, const char* suffix) {
  const size_t nameAt = OutputNameStart(path);
  const std::string name = path.substr(nameAt);
  const size_t suffixLength = strlen(suffix);
  // The hidden name is "." + name + suffix whenever that fits in kNameMax bytes.
  if (1 + name.size() + suffixLength <= kNameMax)
    return path.substr(0, nameAt) + "." + name + suffix;
  char hash[24];
  snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(NameHash(name)));
  // The hash string is "~" and 16 hex digits, 17 bytes: with a 5-byte suffix, 232 bytes of the
  // name are kept and the result is 255 bytes.
  const size_t kept = kNameMax - 1 - strlen(hash) - suffixLength;
  return path.substr(0, nameAt) + "." + name.substr(0, kept) + hash + suffix;
}

bool OutputFileOpen(OutputFile* file, const OutputFolder& folder, const std::string& name,
                    const std::string& shownPath, std::string* error) {
  file->shownPath = shownPath;
  std::string reason;
  file->stream = OutputFolderCreate(folder, name, &reason);
  if (!file->stream) {
    *error = "cannot write " + shownPath + ": " + reason;
    return false;
  }
  return true;
}

bool OutputFileWrite(OutputFile* file, const void* bytes, size_t size, std::string* error) {
  if (fwrite(bytes, 1, size, file->stream) == size) return true;
  *error = "cannot write " + file->shownPath + ": " + OutputErrorText(errno);
  return false;
}

bool OutputFileClose(OutputFile* file, std::string* error) {
  const bool flushed = fflush(file->stream) == 0 && !ferror(file->stream);
  // errno is read right after each call, since fclose may set it again; a flush failure is the one
  // reported when both fail.
  const int flushError = errno;
  const bool closed = fclose(file->stream) == 0;
  const int closeError = errno;
  // Null afterwards, so a later OutputFileDiscard does nothing.
  file->stream = nullptr;
  if (flushed && closed) return true;
  *error =
      "cannot write " + file->shownPath + ": " + OutputErrorText(flushed ? closeError : flushError);
  return false;
}

void OutputFileDiscard(OutputFile* file) {
  // Closes without reporting anything.
  if (file->stream) fclose(file->stream);
  file->stream = nullptr;
}
