// One file of a capture's output as it is written: a frame, a picture, a sound track. It is
// created in the output's private staging folder (output_folder.h), exclusively, under the name it
// has there, and closed once complete and flushed; the output record then moves it into place
// (output_directory.h, output_single_file.h), so a reader never sees half a file under the asked
// name.
//
// Also the hidden names a capture gives its own entries beside an output. Errors come back as one
// line naming the file as the user knows it and the system's reason. Any one thread at a time per
// file.
#pragma once

#include <cstdio>
#include <string>

#include "capture/output_folder.h"

struct OutputFile {
  FILE* stream;           // the contents go here; null once closed
  std::string shownPath;  // the name lines give: the output's name for the file, never a hidden one
};

// Where the last part of `path` (the file's own name) starts: after its last separator.
size_t OutputNameStart(const std::string& path);

// The hidden name for `path` in its own directory: "DIR/.NAME" + suffix. Where that would pass the
// 255 bytes a file name may have, NAME is cut short and a hash of the whole NAME follows it, so
// every name the file system takes has a hidden name of its own.
std::string OutputTempPath(const std::string& path, const char* suffix);

// Creates the file `name` in `folder` for writing (never over an entry there, never through a
// link). False, with a line naming `shownPath`, when it cannot be created.
bool OutputFileOpen(OutputFile* file, const OutputFolder& folder, const std::string& name,
                    const std::string& shownPath, std::string* error);

// Writes `size` bytes; false with the error line when they do not all go.
bool OutputFileWrite(OutputFile* file, const void* bytes, size_t size, std::string* error);

// Flushes and closes the file. False, with the error line, when a write error shows only now (a
// full disk often shows at the flush or the close).
bool OutputFileClose(OutputFile* file, std::string* error);

// Closes the file without a word; the staging folder's removal takes it.
void OutputFileDiscard(OutputFile* file);
