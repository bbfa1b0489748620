#include "capture/output_directory.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

constexpr char kLockName[] = ".qvcapture.lock";
// Each capture's staging directory: this prefix and six random letters or digits.
constexpr char kStagingPrefix[] = ".qvcapture.partial-";
// The staging directory's fixed name in the version before: what a capture of it that was killed
// left.
constexpr char kFixedStagingName[] = ".qvcapture.partial";
// Put into a staging directory that holds earlier files a failed commit could not put back, their
// only copies: the open's clean-up leaves a staging directory with this entry alone. No step of a
// commit makes, moves or undoes an entry of this name (it is neither a capture's name nor
// an "earlier-" one), and it is not hidden and ends in .txt, so that whoever opens the directory
// sees it beside the files and can read what to do with them.
constexpr char kKeptMarkName[] = "qvcapture-kept.txt";
constexpr char kMusicName[] = "music.wav";
// Where an earlier file waits in the staging directory for the end of the commit, on a file system
// that cannot swap two names in one step.
constexpr char kEarlierPrefix[] = "earlier-";

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A staging directory's name, this version's or the one before's: exactly those, so that no other
// output's hidden file is taken for one.
bool IsStagingName(const std::string& name) {
  if (name == kFixedStagingName) return true;
  const std::string prefix = kStagingPrefix;
  if (name.size() != prefix.size() + 6 || !StartsWith(name, prefix)) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Whether the staging directory `name` holds earlier files that a failed commit kept.
bool IsKeptStaging(const OutputFolder& folder, const std::string& name) {
  return OutputFolderEntryKind(folder, name) == kOutputEntryDirectory &&
         OutputFolderEntryKind(folder, name + "/" + kKeptMarkName) != kOutputEntryNone;
}

bool IsCaptureName(const std::string& name) {
  uint32_t index = 0;
  return name == kMusicName || OutputFrameNameParse(name, &index);
}

std::string Shown(const OutputDirectory& output, const std::string& name) {
  return output.path + "/" + name;
}

bool DirectoryOpenFails(OutputDirectory* output) {
  OutputDirectoryDiscard(output);
  return false;
}

// One step of a commit, as it is undone.
enum CommitStepKind : uint8_t {
  kStepPlaced,    // the staged file took the name, where there was nothing
  kStepSwapped,   // the staged file and the earlier one swapped names: the earlier is staged
  kStepSetAside,  // the earlier file went into the staging directory as "earlier-NAME"
};

struct CommitStep {
  CommitStepKind kind;
  std::string name;
};

bool StepSetAside(OutputDirectory* output, const std::string& name, std::vector<CommitStep>* steps,
                  std::string* reason) {
  if (!OutputFolderMove(output->folder, name, output->staging, kEarlierPrefix + name, false,
                        reason)) {
    return false;
  }
  steps->push_back({kStepSetAside, name});
  return true;
}

// Puts the staged file `name` in place of whatever file or link the directory has at that name.
bool StepPlace(OutputDirectory* output, const std::string& name, std::vector<CommitStep>* steps,
               std::string* reason) {
  switch (OutputFolderEntryKind(output->folder, name)) {
    case kOutputEntryNone:
      break;
    case kOutputEntryDirectory:
      // Made during the capture; swapping it into the staging directory would remove it with it.
      *reason = "it is a directory";
      return false;
    case kOutputEntryFile:
    case kOutputEntryOther:
      switch (OutputFolderExchange(output->staging, name, output->folder, name, reason)) {
        case kOutputExchanged:
          steps->push_back({kStepSwapped, name});
          return true;
        case kOutputExchangeFailed:
          return false;
        case kOutputExchangeUnsupported:
          if (!StepSetAside(output, name, steps, reason)) return false;
          break;
      }
      break;
  }
  if (!OutputFolderMove(output->staging, name, output->folder, name, false, reason)) return false;
  steps->push_back({kStepPlaced, name});
  return true;
}

bool StepUndo(OutputDirectory* output, const CommitStep& step) {
  std::string reason;
  switch (step.kind) {
    case kStepPlaced:
      return OutputFolderMove(output->folder, step.name, output->staging, step.name, false,
                              &reason);
    case kStepSwapped:
      return OutputFolderExchange(output->staging, step.name, output->folder, step.name, &reason) ==
             kOutputExchanged;
    case kStepSetAside:
      return OutputFolderMove(output->staging, kEarlierPrefix + step.name, output->folder,
                              step.name, false, &reason);
  }
  return false;
}

// Where each earlier file of the steps that could not be undone is now, as the staging directory
// names it, and the name it had.
std::string KeptFilesText(const std::vector<CommitStep>& stuck) {
  std::string text =
      "qvcapture could not put these files of the earlier capture back. Move each into the "
      "directory above, under the name after the arrow; then remove this directory, which "
      "qvcapture leaves alone while this file is in it.\n";
  // In the order the steps were made, as the undo met them last first.
  for (auto step = stuck.rbegin(); step != stuck.rend(); ++step) {
    // A placed file that could not go back stays at its name and left no earlier file here.
    if (step->kind == kStepSwapped) text += step->name + " -> " + step->name + "\n";
    if (step->kind == kStepSetAside) {
      text += kEarlierPrefix + step->name + " -> " + step->name + "\n";
    }
  }
  return text;
}

// Marks the staging directory as kept, with what is where. The mark is created exclusively, not
// renamed into place, as renames may be what fails. False when it cannot be made.
bool StagingMarkKept(const OutputDirectory& output, const std::vector<CommitStep>& stuck) {
  std::string reason;
  FILE* mark = OutputFolderCreate(output.staging, kKeptMarkName, &reason);
  if (!mark) return false;
  // The mark's being there is what keeps the directory; a text cut short by a full disk does not.
  const std::string text = KeptFilesText(stuck);
  fwrite(text.data(), 1, text.size(), mark);
  fclose(mark);
  return true;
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

bool OutputDirectoryIsOwnName(const std::string& name) {
  return name == kLockName || IsStagingName(name);
}

bool OutputDirectoryOpen(OutputDirectory* output, const std::string& path, std::string* error) {
  output->path = path;
  output->stagingName.clear();
  std::string reason;
  if (!OutputFolderMakeOpen(&output->folder, path, &output->made, &reason)) {
    *error = "cannot use the directory " + path + ": " + reason;
    return false;
  }
  switch (OutputLockTake(&output->lock, output->folder, kLockName, &reason)) {
    case kOutputLockTaken:
      break;
    case kOutputLockBusy:
      *error = "cannot write " + path + ": another capture is writing it";
      return DirectoryOpenFails(output);
    case kOutputLockFailed:
      *error = "cannot write into the directory " + path + ": " + reason;
      return DirectoryOpenFails(output);
  }
  for (const std::string& name : OutputFolderNames(output->folder)) {
    // What a killed capture left; the lock says no capture is writing it now. A kept staging
    // directory holds the only copies of earlier files: it waits for the user.
    if (IsStagingName(name)) {
      if (!IsKeptStaging(output->folder, name)) OutputFolderRemove(output->folder, name);
    } else if (IsCaptureName(name) &&
               OutputFolderEntryKind(output->folder, name) == kOutputEntryDirectory) {
      *error = "cannot write " + Shown(*output, name) + ": it is a directory";
      return DirectoryOpenFails(output);
    }
  }
  if (!OutputFolderMakePrivate(output->folder, kStagingPrefix, &output->staging,
                               &output->stagingName, &reason)) {
    *error = "cannot write into the directory " + path + ": " + reason;
    return DirectoryOpenFails(output);
  }
  return true;
}

bool OutputDirectoryFileOpen(const OutputDirectory& output, const std::string& name,
                             OutputFile* file, std::string* error) {
  return OutputFileOpen(file, output.staging, name, Shown(output, name), error);
}

bool OutputDirectoryCommit(OutputDirectory* output, uint32_t frames, bool hasMusic,
                           std::string* error) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < frames; ++i) names.push_back(OutputFrameName(i));
  if (hasMusic) names.push_back(kMusicName);
  std::vector<CommitStep> steps;
  std::string reason;
  bool ok = true;
  for (const std::string& name : names) {
    ok = StepPlace(output, name, &steps, &reason);
    if (!ok) {
      *error = "cannot write " + Shown(*output, name) + ": " + reason;
      break;
    }
  }
  if (ok) {
    // The earlier capture's files that the new one does not replace go into the staging
    // directory, and with it at the end. A directory at such a name is not a capture's and stays.
    for (const std::string& name : OutputFolderNames(output->folder)) {
      uint32_t index = 0;
      const bool surplus = (OutputFrameNameParse(name, &index) && index >= frames) ||
                           (name == kMusicName && !hasMusic);
      if (!surplus || OutputFolderEntryKind(output->folder, name) == kOutputEntryDirectory) {
        continue;
      }
      ok = StepSetAside(output, name, &steps, &reason);
      if (!ok) {
        *error = "cannot remove the earlier " + Shown(*output, name) + ": " + reason;
        break;
      }
    }
  }
  std::vector<CommitStep> stuck;
  if (!ok) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (!StepUndo(output, *step)) stuck.push_back(*step);
    }
  }
  if (stuck.empty()) {
    OutputFolderRemove(output->folder, output->stagingName);
  } else {
    // Earlier files that swapped names or went aside are in the staging directory and nowhere
    // else: it stays, and the line says where, so that they can be put back by hand.
    const std::string kept = Shown(*output, output->stagingName);
    *error += " (and the earlier capture could not all be put back: its files are in " + kept;
    if (!StagingMarkKept(*output, stuck)) {
      *error += "; move them out before the next capture to " + output->path;
    }
    *error += ")";
  }
  output->stagingName.clear();
  OutputFolderClose(&output->staging);
  OutputLockRelease(&output->lock);
  OutputFolderClose(&output->folder);
  // A directory the open made holds this capture now; after a failure it is as the open found it,
  // empty, unless files were kept in it.
  if (ok) {
    OutputFolderMadeForget(&output->made);
  } else {
    OutputFolderMadeRemove(&output->made);
  }
  return ok;
}

void OutputDirectoryDiscard(OutputDirectory* output) {
  // Without a staging directory the lock was never held: what is there may be another capture's.
  if (!output->stagingName.empty()) OutputFolderRemove(output->folder, output->stagingName);
  output->stagingName.clear();
  OutputFolderClose(&output->staging);
  OutputLockRelease(&output->lock);
  OutputFolderClose(&output->folder);
  OutputFolderMadeRemove(&output->made);
}
