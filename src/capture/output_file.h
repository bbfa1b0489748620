// Files of a capture's output that appear whole or not at all. The frame writer writes every
// frame, the sound track and ffmpeg's results under a hidden temporary name in the directory of
// the final name (".NAME.partial", so the rename never crosses file systems) and renames it into
// place once it is complete and flushed: a reader watching the directory never sees half a file.
// An existing file of the final name is replaced.
//
// Also the few directory operations the writer needs (make one level, test, remove when empty).
// Errors come back as one line naming the file and the system's reason. Portable C stdio plus
// small Windows parts (MoveFileExA, _mkdir, _open); any one thread at a time per file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
  FILE* stream;           // the contents go here; null once committed or discarded
  std::string path;       // the name the file takes on commit
  std::string tempPath;   // the hidden name it is written under
  std::string shownPath;  // the name error lines give: `path`, or the output it becomes part of
};

// The hidden temporary name for `path` in its own directory: "DIR/.NAME" + suffix. Where that
// would pass the 255 bytes a file name may have, NAME is cut short and a hash of the whole NAME
// follows it, so every name the file system takes has a hidden name of its own.
std::string OutputTempPath(const std::string& path, const char* suffix);

// Whether a file can take the name `path`, checked before anything is drawn: an existing file
// there passes; a directory there fails; otherwise an empty file is made under the name and
// removed at once, so a name the file system refuses (too long, a character it does not take)
// fails now rather than at the rename after the whole capture.
bool OutputNameCheck(const std::string& path, std::string* error);

// Creates the temporary file of `path` (a stale one from an earlier run is replaced). False, with
// the error text, when it cannot be created. Error lines name `shownPath` when it is given: a
// file written in a hidden place on its way to the output is reported by the output's name.
bool OutputFileOpen(OutputFile* file, const std::string& path, std::string* error,
                    const std::string& shownPath = "");

// Flushes and closes the file and renames it to its path. On failure (a write error that the
// flush or close reveals, such as a full disk, or the rename) the temporary file is removed.
bool OutputFileCommit(OutputFile* file, std::string* error);

// Closes and removes the temporary file; nothing happens when it is already gone.
void OutputFileDiscard(OutputFile* file);

// Writes `size` bytes; false with the error text (naming the final path) when they do not all go.
bool OutputFileWrite(OutputFile* file, const void* bytes, size_t size, std::string* error);

// Renames `from` to `to`, replacing an existing `to`. The error line names `shownPath` when it is
// given, else `to`.
bool OutputRename(const std::string& from, const std::string& to, std::string* error,
                  const std::string& shownPath = "");

// Makes the directory `path` (one level, like mkdir) when it is missing. *made tells whether this
// call made it. Fails when the parent is missing or something other than a directory is there.
bool OutputDirMake(const std::string& path, bool* made, std::string* error);

// Removes the directory `path` when it is empty; leaves it otherwise.
void OutputDirRemoveIfEmpty(const std::string& path);

// The names in the directory `path`, hidden ones included, without "." and ".."; empty when it
// cannot be read.
std::vector<std::string> OutputDirNames(const std::string& path);

// Removes the directory `path` with everything in it (a link is removed, never followed); nothing
// happens when it is gone. For the capture's own hidden directories only.
void OutputDirRemoveTree(const std::string& path);

// The system's text for the error number, as one line ("No space left on device").
std::string OutputErrorText(int errorNumber);
