// The "dpk" data package: a 3-byte header, 40-byte object records (32-byte zero-padded name, then
// big-endian offsets of the object's first and last byte), a 32-byte zero terminator, then the
// objects' bytes. DpkReadObject is the one package operation the player uses: it finds an object by
// its exact name in an open package ("rb") and returns a fresh copy of its bytes, which the caller
// frees with free(). The reader keeps no state and caches nothing: every lookup scans the table
// from its start, first match wins. It moves the stream's position. Messages go to standard output.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint32_t kDpkHeaderSize = 3;
constexpr uint32_t kDpkEntrySize = 40;
constexpr uint32_t kDpkNameSize = 32;

// Returns the object's bytes (malloc'd, *sizeOut bytes; a size-0 object still gets a non-null
// block) or null:
// - no record carries the name: "End of object table reached!";
// - the file ends inside the table: "unexpected error", then "End of object table reached!";
// - the record's offsets leave the file, or its last offset lies before its first minus one, or
//   its bytes cannot be read: one line naming the object.
// *sizeOut is written only on success.
uint8_t* DpkReadObject(FILE* package, const char* name, uint32_t* sizeOut);

// Reads the object that one table record places at firstOffset..lastOffset, without looking its
// name up: the package tool carries each record by its own offsets, so that objects sharing a
// name keep their own bytes. `name` only labels the failure lines, which are DpkReadObject's
// lines about offsets and reading. Result and ownership as DpkReadObject.
uint8_t* DpkReadObjectAt(FILE* package, const char* name, uint32_t firstOffset, uint32_t lastOffset,
                         uint32_t* sizeOut);
