// A directory output as one piece: frame-000000.png, frame-000001.png, ... and music.wav. The frame
// writer opens it before the first frame, writes each file into a hidden staging directory inside
// it, and at the end either commits (the staged files take their names, and the frames and
// music.wav of an earlier capture that the new one does not replace are removed) or discards (the
// staging directory goes, and the directory is exactly as it was). Files that are not a capture's
// own (other names, hidden files) are never touched.
//
// The output is locked from the open to the commit or discard (output_lock.h), so a second capture
// to the same directory refuses at its start. A capture killed on the way leaves only the hidden
// staging directory and lock file, which the next capture to the directory removes.
//
// The earlier capture is kept whole until the commit, so the disk must hold both for a while.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "capture/output_lock.h"

struct OutputDirectory {
  std::string path;     // without trailing separators
  std::string staging;  // the hidden directory the files are written into
  OutputLock lock;
  bool madeDirectory = false;  // the open made `path`; a discard removes it again when it is empty
};

// The name of frame `index` in a directory output ("frame-000042.png").
std::string OutputFrameName(uint32_t index);

// Whether `name` is the name of a frame file of some capture ("frame-" + six or more digits +
// ".png"), with its index in *index.
bool OutputFrameNameParse(const std::string& name, uint32_t* index);

// Makes the directory when it is missing (one level), takes its lock, removes what a killed
// capture left and makes the staging directory. False, with one line in *error naming the
// directory, when any of that fails or another capture is writing the directory; the directory is
// then as it was.
bool OutputDirectoryOpen(OutputDirectory* output, const std::string& path, std::string* error);

// Where the file `name` of the capture is written until the commit.
std::string OutputDirectoryStagedPath(const OutputDirectory& output, const std::string& name);

// Puts the `frames` staged frames and, with `hasMusic`, the staged music.wav in place, removes the
// earlier capture's frames from index `frames` on and its music.wav when this one has none, then
// the staging directory and the lock. False, with one line in *error, when a file cannot take its
// name.
bool OutputDirectoryCommit(OutputDirectory* output, uint32_t frames, bool hasMusic,
                           std::string* error);

// Removes the staging directory with what is in it, lets the lock go, and removes the directory
// when the open made it and it is empty.
void OutputDirectoryDiscard(OutputDirectory* output);
