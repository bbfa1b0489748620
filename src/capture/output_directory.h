// A directory output as one piece: frame-000000.png, frame-000001.png, ... and music.wav. The frame
// writer opens it before the first frame, writes each file into a private staging directory inside
// it, and at the end either commits (the staged files take their names, and the frames and
// music.wav of an earlier capture that the new one does not replace are removed) or discards (the
// staging directory goes, and the directory is exactly as it was). Files that are not a capture's
// own (other names, hidden files, directories) are never touched.
//
// The commit is all or nothing: every step of it is written down as it is made, and when one
// fails (a name taken by a directory meanwhile, an immutable file), the steps made are undone in
// reverse, so the directory holds the earlier capture exactly as before. Each name holds the
// earlier file or the new one at every moment (the two are swapped in one step where the file
// system can); a kill in the middle of the commit leaves the new files up to that moment beside the
// earlier ones, which the next capture to the directory replaces whole. When the undo cannot
// finish either (renames refused from some point on), the earlier files it could not put back are
// only in the staging directory: that one is then kept, marked so that no later capture removes
// it, and named in the commit's line.
//
// The output is locked from the open to the commit or discard (output_lock.h), so a second capture
// to the same directory refuses at its start. A capture killed on the way leaves only its hidden
// staging directory and lock file, which the next capture to the directory removes (a kept staging
// directory excepted); it removes nothing else hidden, as other outputs in the directory (a
// picture named frame-000005.png) have hidden files of their own there. A directory the open made
// goes again when the capture fails, only as the very directory it made (output_folder.h). The
// earlier capture is kept whole until the commit, so the disk must hold both for a while. Main
// thread only, but for OutputDirectoryFileOpen and OutputDirectoryIsOwnName.
#pragma once

#include <cstdint>
#include <string>

#include "capture/output_file.h"
#include "capture/output_folder.h"
#include "capture/output_lock.h"

struct OutputDirectory {
  std::string path;     // without trailing separators
  OutputFolder folder;  // the directory itself
  OutputFolder staging;
  std::string stagingName;
  OutputLock lock;
  OutputFolderMade made;  // the directory itself when the open made it, removed at a failure
};

// The name of frame `index` in a directory output ("frame-000042.png").
std::string OutputFrameName(uint32_t index);

// Whether `name` is the name of a frame file of some capture ("frame-" + six or more digits +
// ".png", as a capture writes them), with its index in *index.
bool OutputFrameNameParse(const std::string& name, uint32_t* index);

// Whether a directory capture keeps `name` (one name, no separator) for itself inside the
// directory it writes: its lock, its staging directories (this version's and the version before's
// fixed one). The command line refuses an output at such a name, which the next capture to the
// directory would take for its own. Any thread.
bool OutputDirectoryIsOwnName(const std::string& name);

// Makes the directory when it is missing (one level), takes its lock, removes what a killed
// capture left, checks that no capture name in it (a frame's, music.wav) is taken by a directory,
// and makes the staging directory. False, with one line in *error naming the directory or the
// name, when any of that fails or another capture is writing the directory; the directory is then
// as it was.
bool OutputDirectoryOpen(OutputDirectory* output, const std::string& path, std::string* error);

// Creates the capture's file `name` ("frame-000042.png", "music.wav") in the staging directory;
// lines name it as PATH/NAME. Any thread.
bool OutputDirectoryFileOpen(const OutputDirectory& output, const std::string& name,
                             OutputFile* file, std::string* error);

// Puts the `frames` staged frames and, with `hasMusic`, the staged music.wav in place and removes
// the earlier capture's frames from index `frames` on and its music.wav when this one has none,
// all or nothing; then removes the staging directory and lets the lock go. False, with one line in
// *error naming the file that could not be moved, when the directory is left as it was (and the
// directory removed when the open made it and it is empty). When the steps made cannot all be
// undone, the staging directory stays with the earlier files that did not go back, and the line
// ends naming it: "... (and the earlier capture could not all be put back: its files are in
// PATH/.qvcapture.partial-Ab3dE9)". A discard after the commit does nothing more.
bool OutputDirectoryCommit(OutputDirectory* output, uint32_t frames, bool hasMusic,
                           std::string* error);

// Removes the staging directory with what is in it, lets the lock go, and removes the directory
// when the open made it, it is still that very directory at its name, and it is empty.
void OutputDirectoryDiscard(OutputDirectory* output);
