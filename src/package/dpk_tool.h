// The package tool's side of the package library, used by qvpack (never by the player): a list of
// object names with their sources, writing a package from it, rebuilding a package in place,
// exporting listed objects and extracting every object to files.
//
// A list is a chain of DpkListNode closed by one end node (all fields null); the empty list is a
// lone end node. The list owns its texts: DpkListAppend takes over the malloc'd pointers it is
// given and the clear, remove and free operations release them with free. Paths are formed by
// plain concatenation: a directory text ends with its own separator ("out/").
//
// Messages go to standard output. The writing operations return true on success; on failure they
// have said why on standard output. Every file they write (packages and exported objects) goes
// through a DpkOutputFile: it appears at its path only once it is complete, so a failure, a full
// disk or a killed process leaves the path as it was. An existing file or symbolic link at the
// path is replaced, never written through. A file written where none stood has mode 0600 (less
// what the umask takes away, as open() would make it); one written over an existing file keeps
// that file's permission bits, as truncating it in place would have.
//
// POSIX only (open, rename, linkat); the player's reader, dpk_reader, needs none of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct DpkListNode {
  char* name;         // null in the end node
  char* sourceDir;    // the object comes from the file sourceDir + name; null: from the package
  DpkListNode* next;  // null only in the end node
  // Set by DpkReadTable: the entry stands for the table record that places the object at
  // firstOffset..lastOffset, and is read from there instead of being looked up by name, so that
  // objects sharing a name each keep their own bytes. False for entries made by DpkListAppend.
  bool fromTable;
  uint32_t firstOffset;
  uint32_t lastOffset;
};

// The mode the package functions give a file where none stood: read and write for its owner.
constexpr unsigned kDpkNewFileMode = 0600;

// The largest package the format can place: every offset is an unsigned 32-bit number, so a
// package stays under 4 GiB.
constexpr uint64_t kDpkMaxPackageSize = UINT32_MAX;

// A file written whole or not at all. Open makes an unnamed file in the directory of `path` (a
// Linux O_TMPFILE, so not even a killed process leaves anything behind) or, where the file system
// has none, a named one, path + ".XXXXXX", which only a killed process can leave; either is made
// with `newFileMode` less the umask, as open() makes a new file. Commit gives it the name `path`,
// replacing whatever entry stands there (a symbolic link is replaced, not followed); when that
// entry is a regular file, the new file first takes its permission bits (07777), so a file
// replaced keeps its mode. Discard drops it. Both close `stream`. Each prints one line on failure.
struct DpkOutputFile {
  FILE* stream;          // the contents go here
  std::string path;      // the name the file takes on Commit
  std::string tempPath;  // the named temporary file; empty for an unnamed one
};

bool DpkOutputFileOpen(DpkOutputFile* file, const char* path, unsigned newFileMode);
bool DpkOutputFileCommit(DpkOutputFile* file);
void DpkOutputFileDiscard(DpkOutputFile* file);

// A new empty list (one end node); null when out of memory.
DpkListNode* DpkListNew();

// Walks from `list` to its end node, stores the two texts there, gives it a new end node and
// returns that new end node (through which appending goes on alike). Null when out of memory; the
// texts are then freed.
DpkListNode* DpkListAppend(DpkListNode* list, char* name, char* sourceDir);

// Frees the first node's texts and every node behind it; the first node becomes the end node.
void DpkListClear(DpkListNode* list);

// Frees every node with its texts; a null list does nothing.
void DpkListFree(DpkListNode* list);

// Removes entry `index` (from 0) and returns the list's first node, the old second node when the
// index is 0. An index outside the entries prints "Error: index not found!" and changes nothing.
DpkListNode* DpkListRemove(DpkListNode* list, int index);

// Writes a new package holding the listed objects in list order, back to back. Entries without a
// sourceDir are read from `package` (may be null when every entry has a sourceDir). Refused,
// leaving the output as it was: a name that is empty or longer than 31 bytes, a source file that
// cannot be read, an object missing from the package, a package that would reach 4 GiB
// (kDpkMaxPackageSize). Source files are measured before the output is made, so a file too large,
// alone or with the others, is refused before anything is read or written. The output may be the
// package itself: the stream keeps reading the old file until the new one is renamed over it.
bool DpkWrite(DpkListNode* list, const char* outputPath, FILE* package);

// Like DpkWrite, but reads every object taken from the package before writing, so the output may
// be the package itself; prints "count = %d", "NAME: %s" per package object, then while writing
// "size of the file: %d" per file source and "size=%d" per package object.
bool DpkRebuild(DpkListNode* list, const char* outputPath, FILE* package);

// Writes each listed object to the file outputDir + name. Refused with one line, while the others
// are still written: a name that would leave the directory (empty, ".", "..", or holding "/" or
// "\"), and a name whose file is the package being read. False when any entry failed.
bool DpkExport(DpkListNode* list, FILE* package, const char* outputDir);

// A new list of every object name in table order, sourceDir null. A table cut short prints
// "unexpected error" and gives the names read so far; `complete`, when given, tells whether the
// table ended at its terminator.
DpkListNode* DpkReadTable(FILE* package, bool* complete = nullptr);

// Writes every object of the package to outputDir + name, with DpkExport's refusals. Of several
// records of one name only the first is written, the object readers find; each later one is
// skipped with one line. False when any object failed or the table was cut short.
bool DpkExtractAll(FILE* package, const char* outputDir);
