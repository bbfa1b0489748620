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
// have said why on standard output. DpkWrite and DpkRebuild then leave their output as it was:
// they write a temporary file beside it (same directory, name + ".XXXXXX") and rename it into
// place only once it is complete. Files they create have mode 0600.
#pragma once

#include <cstdio>

struct DpkListNode {
  char* name;         // null in the end node
  char* sourceDir;    // the object comes from the file sourceDir + name; null: from the package
  DpkListNode* next;  // null only in the end node
};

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
// cannot be read, an object missing from the package, a package beyond 4 GiB.
bool DpkWrite(DpkListNode* list, const char* outputPath, FILE* package);

// Like DpkWrite, but reads every object taken from the package before writing, so the output may
// be the package itself; prints "count = %d", "NAME: %s" per package object, then while writing
// "size of the file: %d" per file source and "size=%d" per package object.
bool DpkRebuild(DpkListNode* list, const char* outputPath, FILE* package);

// Writes each listed object to the file outputDir + name. A name that would leave the directory
// (empty, ".", "..", or holding "/" or "\") is refused with one line; the others are still
// written. False when any entry failed.
bool DpkExport(DpkListNode* list, FILE* package, const char* outputDir);

// A new list of every object name in table order, sourceDir null. A table cut short prints
// "unexpected error" and gives the names read so far; `complete`, when given, tells whether the
// table ended at its terminator.
DpkListNode* DpkReadTable(FILE* package, bool* complete = nullptr);

// Writes every object of the package to outputDir + name, with DpkExport's refusal of names that
// would leave the directory. False when any object failed or the table was cut short.
bool DpkExtractAll(FILE* package, const char* outputDir);
