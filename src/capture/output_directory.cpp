#include "capture/output_directory.h"

#include <cstdio>
#include <vector>

#include "capture/output_file.h"

namespace {

constexpr char kStagingName[] = ".qvcapture.partial";
constexpr char kLockName[] = ".qvcapture.lock";
constexpr char kMusicName[] = "music.wav";

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The hidden files that a killed capture of an earlier version, which wrote each file under a
// hidden name beside its final one, may have left: ".frame-000042.png.partial",
// ".music.wav.partial".
bool IsEarlierPartialName(const std::string& name) {
  const std::string partial = ".partial";
  if (name == "." + std::string(kMusicName) + partial) return true;
  uint32_t index = 0;
  return StartsWith(name, ".") && EndsWith(name, partial) &&
         OutputFrameNameParse(name.substr(1, name.size() - 1 - partial.size()), &index);
}

// The system's reason that ends a line of output_file.h ("cannot write X: No space left on
// device"), for a line that names the output rather than one of its hidden files.
std::string ReasonOf(const std::string& line) {
  const size_t at = line.rfind(": ");
  return at == std::string::npos ? line : line.substr(at + 2);
}

// An open that fails before the lock is held touches nothing but the directory it made.
bool DirectoryOpenFails(OutputDirectory* output) {
  if (output->madeDirectory) OutputDirRemoveIfEmpty(output->path);
  output->madeDirectory = false;
  return false;
}

}  // namespace

std::string OutputFrameName(uint32_t index) {
  char name[32];
  snprintf(name, sizeof name, "frame-%06u.png", unsigned(index));
  return name;
}

bool OutputFrameNameParse(const std::string& name, uint32_t* index) {
  const std::string head = "frame-";
  const std::string tail = ".png";
  if (!StartsWith(name, head) || !EndsWith(name, tail)) return false;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (digits.size() < 6 || digits.size() > 10) return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
  }
  if (value > UINT32_MAX) return false;
  // Only the names a capture writes: "frame-0000042.png" is someone else's file.
  if (OutputFrameName(uint32_t(value)) != name) return false;
  *index = uint32_t(value);
  return true;
}

bool OutputDirectoryOpen(OutputDirectory* output, const std::string& path, std::string* error) {
  output->path = path;
  output->staging.clear();
  output->madeDirectory = false;
  if (!OutputDirMake(path, &output->madeDirectory, error)) return false;
  switch (OutputLockTake(&output->lock, path + "/" + kLockName, error)) {
    case kOutputLockTaken:
      break;
    case kOutputLockBusy:
      *error = "cannot write " + path + ": another capture is writing it";
      return DirectoryOpenFails(output);
    case kOutputLockFailed:
      *error = "cannot write into the directory " + path + ": " + *error;
      return DirectoryOpenFails(output);
  }
  // What a killed capture left; the lock says no capture is writing them now.
  output->staging = path + "/" + kStagingName;
  OutputDirRemoveTree(output->staging);
  for (const std::string& name : OutputDirNames(path)) {
    if (IsEarlierPartialName(name)) remove((path + "/" + name).c_str());
  }
  bool made = false;
  if (!OutputDirMake(output->staging, &made, error)) {
    *error = "cannot write into the directory " + path + ": " + ReasonOf(*error);
    OutputDirectoryDiscard(output);
    return false;
  }
  return true;
}

std::string OutputDirectoryStagedPath(const OutputDirectory& output, const std::string& name) {
  return output.staging + "/" + name;
}

bool OutputDirectoryCommit(OutputDirectory* output, uint32_t frames, bool hasMusic,
                           std::string* error) {
  bool ok = true;
  for (uint32_t i = 0; ok && i < frames; ++i) {
    const std::string name = OutputFrameName(i);
    ok = OutputRename(OutputDirectoryStagedPath(*output, name), output->path + "/" + name, error);
  }
  const std::string music = output->path + "/" + kMusicName;
  if (ok && hasMusic) {
    ok = OutputRename(OutputDirectoryStagedPath(*output, kMusicName), music, error);
  } else if (ok) {
    remove(music.c_str());
  }
  if (ok) {
    for (const std::string& name : OutputDirNames(output->path)) {
      uint32_t index = 0;
      if (OutputFrameNameParse(name, &index) && index >= frames) {
        remove((output->path + "/" + name).c_str());
      }
    }
  }
  OutputDirRemoveTree(output->staging);
  output->staging.clear();
  OutputLockRelease(&output->lock);
  return ok;
}

void OutputDirectoryDiscard(OutputDirectory* output) {
  // Without a staging directory the lock was never held: what is there may be another capture's.
  if (!output->staging.empty()) OutputDirRemoveTree(output->staging);
  output->staging.clear();
  OutputLockRelease(&output->lock);
  if (output->madeDirectory) OutputDirRemoveIfEmpty(output->path);
  output->madeDirectory = false;
}
