#include "package/dpk_reader.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         uint32_t(bytes[3]);
}

}  // namespace

uint8_t* DpkReadObject(FILE* package, const char* name, uint32_t* sizeOut) {
  size_t length = strlen(name);
  uint8_t record[kDpkEntrySize];
  for (long offset = kDpkHeaderSize;; offset += kDpkEntrySize) {
    if (fseek(package, offset, SEEK_SET) != 0 || fread(record, 1, kDpkNameSize, package) != kDpkNameSize) {
      puts("unexpected error");
      break;
    }
    if (record[0] == 0) break;
    if (length >= kDpkNameSize || memcmp(record, name, length) != 0 || record[length] != 0) continue;

    if (fread(record + kDpkNameSize, 1, 8, package) != 8) {
      printf("Package object %s: its record is cut short.\n", name);
      return nullptr;
    }
    uint32_t first = ReadBigEndian32(record + 32);
    uint32_t last = ReadBigEndian32(record + 36);
    uint32_t size = last + 1 - first;
    if (fseek(package, 0, SEEK_END) != 0) return nullptr;
    long fileSize = ftell(package);
    // Offsets that leave the file, or a last byte before the first minus one, would make the
    // reader allocate and read what is not there.
    if (last + 1 < first || fileSize < 0 || uint64_t(first) + size > uint64_t(fileSize)) {
      printf("Package object %s: its offsets %u..%u lie outside the file.\n", name, first, last);
      return nullptr;
    }
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!bytes) {
      printf("Package object %s: out of memory for %u bytes.\n", name, size);
      return nullptr;
    }
    if (fseek(package, first, SEEK_SET) != 0 || fread(bytes, 1, size, package) != size) {
      printf("Package object %s: cannot read its bytes.\n", name);
      free(bytes);
      return nullptr;
    }
    *sizeOut = size;
    return bytes;
  }
  puts("End of object table reached!");
  return nullptr;
}
