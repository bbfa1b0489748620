// The "dpk" data package: a 3-byte header, 40-byte object records (32-byte zero-padded name, then
// big-endian offsets of the object's first and last byte), a 32-byte zero terminator, then the
// objects' bytes. DpkReadObject is the one package operation the player uses: it finds an object by
// its exact name in an open package and returns a fresh copy of its bytes, which the caller frees
// with free(). The reader keeps no state; it moves the stream's position.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint32_t kDpkHeaderSize = 3;
constexpr uint32_t kDpkEntrySize = 40;
constexpr uint32_t kDpkNameSize = 32;

// Returns the object's bytes (malloc'd, exactly *sizeOut bytes) or null when no record carries the
// name ("End of object table reached!") or the record's offsets do not fit the file (a line naming
// the object). *sizeOut is written only on success.
uint8_t* DpkReadObject(FILE* package, const char* name, uint32_t* sizeOut);
