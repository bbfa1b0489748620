// Shared pieces of the libFuzzer targets in this directory: a check that stops the run where a
// reader broke its promise, an independent reading of the package format to compare against, and
// files made from the fuzzer's bytes. Each target owns what these return; nothing is kept between
// calls except the private directory, which lives as long as the process.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A broken promise is a finding like a crash: libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                      \
    }                                                                               \
  } while (0)

// One table record as the format defines it, read without the package library.
struct FuzzRecord {
  std::string name;  // the name field up to its first zero (all 32 bytes when it has none)
  bool hasOffsets;   // false when the data ends inside the record's offsets
  uint32_t first;
  uint32_t last;
};

struct FuzzTable {
  std::vector<FuzzRecord> records;
  bool complete;  // the table ended at a zero name byte, not at the end of the data
};

inline uint32_t FuzzBigEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Records start after the 3-byte header, 40 bytes each (32 name bytes, then the big-endian
// offsets of the object's first and last byte); a record whose first name byte is zero ends the
// table.
inline FuzzTable FuzzReadTable(const std::string& bytes) {
  FuzzTable table{{}, false};
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 3;; at += 40) {
    if (bytes.size() < at + 32) return table;
    if (data[at] == 0) break;
    FuzzRecord record;
    record.name.assign(bytes.data() + at, strnlen(bytes.data() + at, 32));
    record.hasOffsets = bytes.size() >= at + 40;
    record.first = record.hasOffsets ? FuzzBigEndian32(data + at + 32) : 0;
    record.last = record.hasOffsets ? FuzzBigEndian32(data + at + 36) : 0;
    table.records.push_back(record);
    if (!record.hasOffsets) return table;
  }
  table.complete = true;
  return table;
}

// The bytes a record places in the file, or false when its offsets leave the file or run
// backwards (last one before first minus one; last == first - 1 is an empty object).
inline bool FuzzRecordBytes(const std::string& bytes, const FuzzRecord& record, std::string* out) {
  uint64_t end = uint64_t(record.last) + 1;
  if (!record.hasOffsets || end < record.first || end > bytes.size()) return false;
  *out = bytes.substr(record.first, end - record.first);
  return true;
}

// The first record of a name, as every reader of a package finds it; null when none carries it.
inline const FuzzRecord* FuzzFindFirst(const FuzzTable& table, const std::string& name) {
  for (const FuzzRecord& record : table.records) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

// A package of the objects, back to back after the table, in the order given.
inline std::string FuzzPackage(const std::vector<std::pair<std::string, std::string>>& objects) {
  std::string table = "DP\x01";
  std::string data;
  uint32_t offset = uint32_t(3 + 40 * objects.size() + 32);
  for (const auto& object : objects) {
    std::string record = object.first;
    record.resize(32, '\0');
    uint32_t last = offset + uint32_t(object.second.size()) - 1;
    for (uint32_t value : {offset, last}) {
      for (int shift = 24; shift >= 0; shift -= 8) record += char(value >> shift);
    }
    table += record;
    data += object.second;
    offset += uint32_t(object.second.size());
  }
  return table + std::string(32, '\0') + data;
}

// The compressed-object framing: the size as u32 little-endian, then zlib's stream of the bytes.
inline std::string FuzzCompressedObject(const std::string& bytes) {
  uLongf streamSize = compressBound(uLong(bytes.size()));
  std::string object(4 + streamSize, '\0');
  for (int i = 0; i < 4; ++i) object[i] = char(uint32_t(bytes.size()) >> (8 * i));
  if (compress2(reinterpret_cast<Bytef*>(&object[4]), &streamSize,
                reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 1) != Z_OK) {
    abort();
  }
  object.resize(4 + streamSize);
  return object;
}

// Reads a compressed object independently of the readers under test, with zlib's one-call
// inflate: the object is good when its stream inflates to exactly the stated size, ends there with
// no byte after it, and its stated size is one deflate can reach from that many bytes (about
// 1032 : 1 at best). Returns whether it is good, and its inflated bytes when it is.
inline bool FuzzInflate(const uint8_t* data, size_t size, std::string* inflated) {
  if (size < 4) return false;
  uint32_t stated = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                    uint32_t(data[3]) << 24;
  if (stated > uint64_t(size - 4) * 1032) return false;
  inflated->assign(stated, '\0');
  uLongf produced = stated;
  uLong consumed = uLong(size - 4);
  Bytef spare;
  int result = uncompress2(stated ? reinterpret_cast<Bytef*>(&(*inflated)[0]) : &spare, &produced,
                           data + 4, &consumed);
  return result == Z_OK && produced == stated && consumed == size - 4;
}

// A read-only stream over the bytes, backed by an in-memory file so that seeking, measuring and
// short reads behave as on disk. The caller closes it.
inline FILE* FuzzOpenBytes(const uint8_t* data, size_t size) {
  static int fd = memfd_create("fuzz-input", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) abort();
  if (size && pwrite(fd, data, size, 0) != ssize_t(size)) abort();
  FILE* stream = fdopen(dup(fd), "rb");
  if (!stream) abort();
  return stream;
}

inline bool FuzzWriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

inline bool FuzzReadFile(const std::string& path, std::string* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes->clear();
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

// A directory of the process's own under $TMPDIR (or /tmp), made on the first call and removed
// when the process exits normally. The text is never destroyed, so the removal can still read it.
inline const std::string& FuzzPrivateDir() {
  static const std::string* dir = [] {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qv-fuzz.XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    auto* made = new std::string(pattern);
    atexit([] { std::filesystem::remove_all(FuzzPrivateDir()); });
    return made;
  }();
  return *dir;
}

// Every path below `dir`, relative to it, directories with a trailing "/".
inline void FuzzListTree(const std::string& dir, const std::string& prefix,
                         std::set<std::string>* out) {
  DIR* handle = opendir((dir + "/" + prefix).c_str());
  if (!handle) return;
  while (dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    std::string relative = prefix + name;
    if (lstat((dir + "/" + relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      out->insert(relative + "/");
      FuzzListTree(dir, relative + "/", out);
    } else {
      out->insert(relative);
    }
  }
  closedir(handle);
}
