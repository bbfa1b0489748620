#include "capture/output_single_file.h"

#include <cctype>
#include <cstdio>

#include "capture/output_file.h"

namespace {

constexpr char kStagingSuffix[] = ".partial-XXXXXX";
constexpr size_t kRandomLength = 6;

// The staging directory's name without its random end: ".NAME.partial-", cut to fit as
// OutputTempPath cuts it.
std::string StagingPrefix(const std::string& name) {
  const std::string whole = OutputTempPath(name, kStagingSuffix);
  return whole.substr(0, whole.size() - kRandomLength);
}

bool IsStagingName(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + kRandomLength || entry.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(entry[i]))) return false;
  }
  return true;
}

// Whether `entry` is one of the hidden names that the version before wrote beside the output
// `name`: the picture's or the sound track's file while it was written, the encoded video, the
// muxed one.
bool IsFixedHiddenName(const std::string& entry, const std::string& name) {
  const std::string music = OutputTempPath(name, ".music.wav");
  for (const std::string& hidden :
       {OutputTempPath(name, ".partial"), OutputTempPath(name, ".video.partial"),
        OutputTempPath(name, ".mux.partial"), music, OutputTempPath(music, ".partial")}) {
    if (entry == hidden) return true;
  }
  return false;
}

bool SingleFileOpenFails(OutputSingleFile* output) {
  OutputSingleFileDiscard(output);
  return false;
}

}  // namespace

bool OutputSingleFileOpen(OutputSingleFile* output, const std::string& path, std::string* error) {
  output->path = path;
  output->stagingName.clear();
  const size_t nameAt = OutputNameStart(path);
  output->name = path.substr(nameAt);
  const std::string directory = nameAt == 0   ? "."
                                : nameAt == 1 ? path.substr(0, 1)
                                              : path.substr(0, nameAt - 1);
  std::string reason;
  if (!OutputFolderOpen(&output->folder, directory, &reason)) {
    *error = "cannot write " + path + ": " + reason;
    return false;
  }
  switch (OutputLockTake(&output->lock, output->folder, OutputTempPath(output->name, ".lock"),
                         &reason)) {
    case kOutputLockTaken:
      break;
    case kOutputLockBusy:
      *error = "cannot write " + path + ": another capture is writing it";
      return SingleFileOpenFails(output);
    case kOutputLockFailed:
      *error = "cannot write " + path + ": " + reason;
      return SingleFileOpenFails(output);
  }
  // What a killed capture to this name left; the lock says no capture is writing it now.
  const std::string prefix = StagingPrefix(output->name);
  for (const std::string& entry : OutputFolderNames(output->folder)) {
    if (IsStagingName(entry, prefix) || IsFixedHiddenName(entry, output->name)) {
      OutputFolderRemove(output->folder, entry);
    }
  }
  if (OutputFolderEntryKind(output->folder, output->name) == kOutputEntryDirectory) {
    *error = "cannot write " + path + ": it is a directory";
    return SingleFileOpenFails(output);
  }
  if (!OutputFolderMakePrivate(output->folder, prefix, &output->staging, &output->stagingName,
                               &reason)) {
    *error = "cannot write " + path + ": " + reason;
    return SingleFileOpenFails(output);
  }
  // The name tried in the staging directory, on the same file system as its place.
  FILE* trial = OutputFolderCreate(output->staging, output->name, &reason);
  if (!trial) {
    *error = "cannot write " + path + ": " + reason;
    return SingleFileOpenFails(output);
  }
  fclose(trial);
  OutputFolderRemove(output->staging, output->name);
  return true;
}

const OutputFolder& OutputSingleFileStaging(const OutputSingleFile& output) {
  return output.staging;
}

bool OutputSingleFileCommit(OutputSingleFile* output, const std::string& stagedName,
                            std::string* error) {
  std::string reason;
  const bool ok =
      OutputFolderMove(output->staging, stagedName, output->folder, output->name, true, &reason);
  if (!ok) *error = "cannot write " + output->path + ": " + reason;
  OutputSingleFileDiscard(output);
  return ok;
}

void OutputSingleFileDiscard(OutputSingleFile* output) {
  // Without a staging directory the lock was never held: what is there may be another capture's.
  if (!output->stagingName.empty()) OutputFolderRemove(output->folder, output->stagingName);
  output->stagingName.clear();
  OutputFolderClose(&output->staging);
  OutputLockRelease(&output->lock);
  OutputFolderClose(&output->folder);
}
