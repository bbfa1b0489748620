#include "capture/output_single_file.h"

#include <cctype>
#include <cstdio>

#include "capture/output_file.h"

namespace {

// The names a capture keeps beside the output NAME, each made by OutputTempPath(NAME, suffix) and
// so cut to fit the same way: the lock, the staging directory (its X's become six random letters or
// digits), and the fixed names the version before wrote: the picture's or video's file while it
// was written, the encoded video, the muxed one, and the sound track, which was written as its own
// hidden name's ".partial".
constexpr char kLockSuffix[] = ".lock";
constexpr char kStagingSuffix[] = ".partial-XXXXXX";
constexpr size_t kRandomLength = 6;
constexpr char kFixedPartialSuffix[] = ".partial";
constexpr char kFixedVideoSuffix[] = ".video.partial";
constexpr char kFixedMuxSuffix[] = ".mux.partial";
constexpr char kFixedMusicSuffix[] = ".music.wav";

// The longest name a file system takes, in bytes: a hidden name for a name of this length is
// always cut.
constexpr size_t kLongestName = 255;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsRandomPart(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// The staging directory's name without its random end: ".NAME.partial-", cut to fit as
// OutputTempPath cuts it.
std::string StagingPrefix(const std::string& name) {
  const std::string whole = OutputTempPath(name, kStagingSuffix);
  return whole.substr(0, whole.size() - kRandomLength);
}

bool IsStagingName(const std::string& entry, const std::string& prefix) {
  return entry.size() == prefix.size() + kRandomLength &&
         entry.compare(0, prefix.size(), prefix) == 0 && IsRandomPart(entry, prefix.size());
}

// Whether `entry` is one of the hidden names that the version before wrote beside the output
// `name`.
bool IsFixedHiddenName(const std::string& entry, const std::string& name) {
  const std::string music = OutputTempPath(name, kFixedMusicSuffix);
  for (const std::string& hidden :
       {OutputTempPath(name, kFixedPartialSuffix), OutputTempPath(name, kFixedVideoSuffix),
        OutputTempPath(name, kFixedMuxSuffix), music, OutputTempPath(music, kFixedPartialSuffix)}) {
    if (entry == hidden) return true;
  }
  return false;
}

// What the open of a capture to `name` removes as a killed capture's leftover.
bool IsLeftoverName(const std::string& entry, const std::string& name) {
  return IsStagingName(entry, StagingPrefix(name)) || IsFixedHiddenName(entry, name);
}

// A picture or video output's name, as the command line tells the kinds apart; kept here rather
// than asked of the options, which sit above the outputs.
bool IsPictureOrVideoName(const std::string& name) {
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  std::string extension = name.substr(name.size() - 3);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return extension == "png" || extension == "mp4" || extension == "mkv";
}

// Whether `entry` has the form OutputTempPath gives a NAME too long to keep whole beside `suffix`:
// the head of NAME, a mark and a hash of the whole NAME, then the suffix, the longest name a file
// system takes. Neither the head nor the hash tells what NAME was, nor so its kind: every entry of
// the form is taken as a capture's own.
bool IsCutName(const std::string& entry, const std::string& suffix) {
  // A name of the longest kind is always cut, so its hidden name shows the form: where the head
  // (all x) ends, the mark, and the hash up to the suffix.
  const std::string form = OutputTempPath(std::string(kLongestName, 'x'), suffix.c_str());
  const size_t markAt = form.find_first_not_of('x', 1);
  const size_t hashEnd = form.size() - suffix.size();
  if (entry.size() != form.size() || entry[0] != '.' || entry[markAt] != form[markAt] ||
      !EndsWith(entry, suffix)) {
    return false;
  }
  for (size_t i = markAt + 1; i < hashEnd; ++i) {
    if (!isxdigit(static_cast<unsigned char>(entry[i]))) return false;
  }
  return true;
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
  switch (OutputLockTake(&output->lock, output->folder, OutputTempPath(output->name, kLockSuffix),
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
  for (const std::string& entry : OutputFolderNames(output->folder)) {
    if (IsLeftoverName(entry, output->name)) OutputFolderRemove(output->folder, entry);
  }
  if (OutputFolderEntryKind(output->folder, output->name) == kOutputEntryDirectory) {
    *error = "cannot write " + path + ": it is a directory";
    return SingleFileOpenFails(output);
  }
  if (!OutputFolderMakePrivate(output->folder, StagingPrefix(output->name), &output->staging,
                               &output->stagingName, &reason)) {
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

bool OutputSingleFileIsOwnName(const std::string& name) {
  for (const char* suffix :
       {kLockSuffix, kFixedPartialSuffix, kFixedVideoSuffix, kFixedMuxSuffix, kFixedMusicSuffix}) {
    if (IsCutName(name, suffix)) return true;
  }
  const std::string staging = kStagingSuffix;
  if (name.size() > kRandomLength && IsRandomPart(name, name.size() - kRandomLength) &&
      IsCutName(name.substr(0, name.size() - kRandomLength) +
                    staging.substr(staging.size() - kRandomLength),
                staging)) {
    return true;
  }
  // Uncut, a hidden name holds the output's NAME whole, after one dot or, for the sound track's
  // ".partial" (a hidden name's hidden name), two: every picture or video name inside it is tried
  // as the NAME, with the very tests the open's lock and clean-up use.
  for (size_t end = 1; end <= name.size(); ++end) {
    if (!IsPictureOrVideoName(name.substr(0, end))) continue;
    for (size_t start = 1; start + 4 <= end; ++start) {
      const std::string output = name.substr(start, end - start);
      if (name == OutputTempPath(output, kLockSuffix) || IsLeftoverName(name, output)) return true;
    }
  }
  return false;
}
