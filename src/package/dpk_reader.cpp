#include "package/dpk_reader.h"

#include <cstdlib>
#include <cstring>

namespace {

// Records read per fread: a package of a few thousand objects is scanned in a handful of reads
// instead of one seek and read per record.
constexpr uint32_t kRecordsPerBlock = 1024;

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         uint32_t(bytes[3]);
}

}  // namespace

// Checks the offsets against the file before anything is allocated, so that a damaged record
// never makes the reader allocate or read what the file does not hold.
uint8_t* DpkReadObjectAt(FILE* package, const char* name, uint32_t first, uint32_t last,
                         uint32_t* sizeOut) {
  uint64_t end = uint64_t(last) + 1;
  if (fseek(package, 0, SEEK_END) != 0) {
    printf("Package object %s: cannot measure the package.\n", name);
    return nullptr;
  }
  long fileSize = ftell(package);
  if (end < first) {
    printf("Package object %s: its last offset %u lies before its first %u.\n", name, last, first);
    return nullptr;
  }
  if (fileSize < 0 || end > uint64_t(fileSize)) {
    printf("Package object %s: its offsets %u..%u lie outside the file.\n", name, first, last);
    return nullptr;
  }
  uint32_t size = uint32_t(end - first);
  // A size-0 object still gets a block of its own: null means "not read".
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!bytes) {
    printf("Package object %s: out of memory for %u bytes.\n", name, size);
    return nullptr;
  }
  if (fseek(package, long(first), SEEK_SET) != 0 || fread(bytes, 1, size, package) != size) {
    printf("Package object %s: cannot read its bytes.\n", name);
    free(bytes);
    return nullptr;
  }
  *sizeOut = size;
  return bytes;
}

uint8_t* DpkReadObject(FILE* package, const char* name, uint32_t* sizeOut) {
  // A stored name is 1 to 31 bytes followed by a zero, so a longer request can match nothing.
  size_t length = strlen(name);
  bool searchable = length < kDpkNameSize;
  uint8_t block[kRecordsPerBlock * kDpkEntrySize];
  for (long blockOffset = kDpkHeaderSize;; blockOffset += long(sizeof block)) {
    size_t got = 0;
    if (fseek(package, blockOffset, SEEK_SET) == 0) got = fread(block, 1, sizeof block, package);
    for (size_t at = 0; at < sizeof block; at += kDpkEntrySize) {
      const uint8_t* record = block + at;
      if (got < at + kDpkNameSize) {
        puts("unexpected error");
        puts("End of object table reached!");
        return nullptr;
      }
      if (record[0] == 0) {
        puts("End of object table reached!");
        return nullptr;
      }
      // The byte after the name must be the field's zero: one load rejects most records of
      // another length before the full compare.
      if (!searchable || record[length] != 0 || memcmp(record, name, length) != 0) continue;
      if (got < at + kDpkEntrySize) {
        printf("Package object %s: its record is cut short.\n", name);
        return nullptr;
      }
      return DpkReadObjectAt(package, name, ReadBigEndian32(record + kDpkNameSize),
                             ReadBigEndian32(record + kDpkNameSize + 4), sizeOut);
    }
  }
}
