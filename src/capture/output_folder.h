// The file-system steps under a capture's output: a directory opened once, and every entry in it
// made, moved, listed and removed relative to that opened directory. The output records
// (output_directory.h, output_single_file.h) and the lock (output_lock.h) are built on it; nothing
// else in qvcapture touches the file system for an output.
//
// The rules that keep a capture inside its output, whoever else can write beside it:
// - a file is created exclusively, never over an entry already there and never through a link;
// - a private directory is made fresh under a random name, readable by its owner only, and kept
//   open, so what happens to its name afterwards does not matter;
// - an entry is removed as an entry: a link is unlinked, never followed, at every level of a tree;
// - a directory made for an output is removed again only in the parent it was made in, and only
//   while it is still that directory (its identity on the disk), never by its path;
// - on Linux every step works relative to the opened directory (the *at calls), so a directory
//   renamed on the way, or a path longer than the system takes, never leads a step elsewhere.
// The Windows build works by path with the same rules where Windows has the same things; a
// reparse point (link or junction) is removed as an entry and never descended into. Under wine,
// which takes a Unix link for what it leads to, such a link is left where it is instead.
//
// Failures come back as false with the system's reason in *reason ("No space left on device"),
// for the caller's line that names the output. Any thread; one folder record per thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct OutputFolder {
  std::string path;  // as opened: lines name it, and the Windows build works by it
#ifndef _WIN32
  int fd = -1;  // the opened directory; -1 when closed
#endif
};

enum OutputEntryKind : uint8_t {
  kOutputEntryNone,       // nothing at the name
  kOutputEntryFile,       // a regular file
  kOutputEntryDirectory,  // a directory (a link to one is kOutputEntryOther)
  kOutputEntryOther,      // a link, a pipe, a device, a reparse point
};

// Opens the directory `path`. A link there is followed: naming the output is the user's choice.
bool OutputFolderOpen(OutputFolder* folder, const std::string& path, std::string* reason);

// The directory an open made, as it was made: where (its parent, opened, and its name there) and
// which one (its identity on the disk), so that its removal never takes another directory that
// stands at its name or its path later. Holds nothing when the open made nothing.
struct OutputFolderMade {
#ifdef _WIN32
  std::string path;     // where it was made; empty when nothing was made
  uint32_t volume = 0;  // the volume's serial number and the file index on it
  uint64_t index = 0;
#else
  int parentFd = -1;  // the directory it was made in, opened; -1 when nothing was made
  std::string name;   // its name in that directory
  uint64_t device = 0;
  uint64_t inode = 0;
#endif
};

// Opens the directory `path`, making it first (one level) when nothing stands there; *made then
// records it (and holds nothing otherwise) until OutputFolderMadeRemove or OutputFolderMadeForget.
// A directory, or a link to one, already at `path` is opened as OutputFolderOpen does.
bool OutputFolderMakeOpen(OutputFolder* folder, const std::string& path, OutputFolderMade* made,
                          std::string* reason);

// Whether `made` records a directory.
bool OutputFolderMadeHolds(const OutputFolderMade& made);

// Removes the directory `made` records when it is still that very directory, at its name in the
// parent it was made in, and empty; leaves whatever is there otherwise (the directory renamed
// away, another entry at its name, a file put in it). Then forgets it.
void OutputFolderMadeRemove(OutputFolderMade* made);

// Forgets the directory `made` records, leaving it where it is.
void OutputFolderMadeForget(OutputFolderMade* made);

// Closes the folder; nothing happens when it is closed.
void OutputFolderClose(OutputFolder* folder);

// Whether `folder` is open.
bool OutputFolderIsOpen(const OutputFolder& folder);

// Makes a new directory in `parent` named `prefix` and six random letters and digits, readable and
// writable by its owner only, and opens it into *child; its name goes to *name.
bool OutputFolderMakePrivate(const OutputFolder& parent, const std::string& prefix,
                             OutputFolder* child, std::string* name, std::string* reason);

// What is at `name`, without following a link.
OutputEntryKind OutputFolderEntryKind(const OutputFolder& folder, const std::string& name);

// The names in the folder, hidden ones included, without "." and ".."; empty when it cannot be
// read.
std::vector<std::string> OutputFolderNames(const OutputFolder& folder);

// Removes the entry `name` whatever it is: a file or a link is unlinked, a directory is removed
// with everything in it, links inside unlinked and never followed. True when nothing is left at
// the name.
bool OutputFolderRemove(const OutputFolder& folder, const std::string& name);

// Creates the file `name` for writing, only where nothing stands at the name yet (so never
// through a link). Null, with the reason, when it cannot.
FILE* OutputFolderCreate(const OutputFolder& folder, const std::string& name, std::string* reason);

// Moves the entry `fromName` of `from` to `toName` in `to`. With `replace`, an entry at the target
// that is not a directory is replaced (a link itself, not what it leads to); without it, any entry
// there makes the move fail.
bool OutputFolderMove(const OutputFolder& from, const std::string& fromName, const OutputFolder& to,
                      const std::string& toName, bool replace, std::string* reason);

enum OutputExchangeResult : uint8_t {
  kOutputExchanged,
  kOutputExchangeUnsupported,  // the system or file system cannot swap two names in one step
  kOutputExchangeFailed,       // *reason says why
};

// Swaps the entries `nameA` of `a` and `nameB` of `b` in one step, so each name always holds one of
// the two.
OutputExchangeResult OutputFolderExchange(const OutputFolder& a, const std::string& nameA,
                                          const OutputFolder& b, const std::string& nameB,
                                          std::string* reason);

// The system's text for the error number, as one line ("No space left on device").
std::string OutputErrorText(int errorNumber);

#ifdef _WIN32
// Whether `handle` (a Windows HANDLE) reached the entry `name` of `folder` itself, rather than what
// a link there leads to. Windows opens a link itself when asked (FILE_FLAG_OPEN_REPARSE_POINT), but
// wine takes a Unix link for what it leads to. False when it cannot be told.
bool OutputFolderHandleIsEntry(const OutputFolder& folder, const std::string& name, void* handle);

// Windows' own text for a system error code (GetLastError), as one line without its closing
// period, with the code after it: "Access is denied (Windows error 5)". `subject` takes the place
// of the "%1" that some texts hold ("%1 is not a valid Win32 application").
std::string OutputWindowsErrorText(unsigned long code, const std::string& subject = "the file");
#endif
