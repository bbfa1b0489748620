// One file as a capture's output: NAME.png (the picture) or a video (NAME.mp4, NAME.mkv). The
// frame writer opens it before the first frame; everything is written into a private staging
// directory beside it, ".NAME.partial-" and six random letters or digits (the picture, and
// ffmpeg's work: the encoded frames, the sound track, the muxed video), and at the end one file
// from there takes the output's name in one rename (commit), or the staging directory goes
// (discard). An earlier file of the name is kept whole until the commit, and replaced as an entry:
// a link there is replaced, never written through.
//
// The output is locked from the open to the commit or discard (".NAME.lock" beside it,
// output_lock.h). A capture killed on the way leaves only hidden entries, which the next capture
// to the name removes: its staging directory, its lock, and the hidden names beside it that the
// version before used (".NAME.partial", ".NAME.video.partial", ...). The command line refuses an
// output at one of these names (OutputSingleFileIsOwnName). Main thread only, but for that test.
#pragma once

#include <string>

#include "capture/output_folder.h"
#include "capture/output_lock.h"

struct OutputSingleFile {
  std::string path;     // as given
  std::string name;     // its last part
  OutputFolder folder;  // the directory it lands in
  OutputFolder staging;
  std::string stagingName;
  OutputLock lock;
};

// Opens the directory the file lands in, takes the output's lock, removes what a killed capture
// left, and makes the staging directory. The name is tried there, so a name the file system
// refuses (too long, a character it does not take) fails now, before anything is drawn, and
// nothing of it is ever visible. False, with one line in *error naming the output, when any of
// that fails, a directory stands at the name, or another capture is writing the output.
bool OutputSingleFileOpen(OutputSingleFile* output, const std::string& path, std::string* error);

// Where the capture's files are written: the staging directory.
const OutputFolder& OutputSingleFileStaging(const OutputSingleFile& output);

// Renames the staged file `stagedName` to the output's name, replacing the file or link there,
// then removes the staging directory and lets the lock go. False, with one line in *error, when
// the rename fails; the earlier file is then as it was.
bool OutputSingleFileCommit(OutputSingleFile* output, const std::string& stagedName,
                            std::string* error);

// Removes the staging directory with what is in it and lets the lock go; an earlier file of the
// name stays as it was.
void OutputSingleFileDiscard(OutputSingleFile* output);

// Whether a capture to some picture or video output keeps `name` (one name, no separator) beside
// it: ".NAME.lock", ".NAME.partial-XXXXXX" and the version before's fixed hidden names, for a
// NAME that is a picture or video output (extension png, mp4 or mkv in any case), including the
// cut forms that OutputTempPath gives long names (which are taken as kept whatever NAME was, as
// the cut hides its kind). The command line refuses an output at such a name, which the next
// capture to NAME would remove as its leftover. Any thread.
bool OutputSingleFileIsOwnName(const std::string& name);
