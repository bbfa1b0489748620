#include "package/dpk_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>

#include "package/dpk_reader.h"

namespace {

constexpr uint8_t kDpkHeader[kDpkHeaderSize] = {0x44, 0x50, 0x01};
constexpr uint32_t kTableBlockRecords = 1024;

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
         uint32_t(bytes[3]);
}

void WriteBigEndian32(uint8_t* bytes, uint32_t value) {
  bytes[0] = uint8_t(value >> 24);
  bytes[1] = uint8_t(value >> 16);
  bytes[2] = uint8_t(value >> 8);
  bytes[3] = uint8_t(value);
}

// The format holds names of 1 to 31 bytes, so the name field always keeps a zero after the name.
bool NameFitsPackage(const char* name) {
  size_t length = strlen(name);
  if (length >= 1 && length < kDpkNameSize) return true;
  printf("Object name \"%s\" does not fit a package (1 to 31 bytes).\n", name);
  return false;
}

// Object names become file names below an output directory; a name that is a path of its own
// would write outside it.
bool NameStaysInDirectory(const char* name) {
  bool safe = name[0] != 0 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
              !strchr(name, '/') && !strchr(name, '\\');
  if (!safe) printf("Object name \"%s\" would leave the output directory; not written.\n", name);
  return safe;
}

// The bytes of the smallest package that holds one object: header, one record, terminator. A
// source file that leaves less than this under the limit fits no package at all.
constexpr uint64_t kDpkOneObjectHead = uint64_t(kDpkHeaderSize) + kDpkEntrySize + kDpkNameSize;

void PrintFileTooLarge(const std::string& path, uint64_t size) {
  printf(
      "Source file %s is too large: %llu bytes, and a package must stay under 4 GiB "
      "(4294967296 bytes).\n",
      path.c_str(), static_cast<unsigned long long>(size));
}

// Whether the package still fits once `node`'s object of `size` bytes brings it to `end` bytes.
// When it does not, one line says why: a source file too large for any package on its own, or the
// size the objects come to together.
bool PackageFits(const char* outputPath, const DpkListNode* node, uint64_t size, uint64_t end) {
  if (end <= kDpkMaxPackageSize) return true;
  if (node->sourceDir && size > kDpkMaxPackageSize - kDpkOneObjectHead) {
    PrintFileTooLarge(std::string(node->sourceDir) + node->name, size);
  } else {
    printf(
        "Package %s would be too large: with %s %s%s it comes to %llu bytes, and a package must "
        "stay under 4 GiB (4294967296 bytes).\n",
        outputPath, node->sourceDir ? "source file" : "object",
        node->sourceDir ? node->sourceDir : "", node->name, static_cast<unsigned long long>(end));
  }
  return false;
}

// Reads a whole regular file into a malloc'd block (non-null even for an empty file). Anything
// else (a directory, a device, a file beyond what a package can hold) is refused with one line.
uint8_t* ReadWholeFile(const std::string& path, uint32_t* sizeOut) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    printf("Source file %s cannot be read.\n", path.c_str());
    return nullptr;
  }
  struct stat info;
  bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  uint64_t size = regular ? uint64_t(info.st_size) : 0;
  if (regular && size > UINT32_MAX) {
    fclose(file);
    PrintFileTooLarge(path, size);
    return nullptr;
  }
  uint8_t* bytes = regular ? static_cast<uint8_t*>(malloc(size ? size_t(size) : 1)) : nullptr;
  if (bytes && fread(bytes, 1, size_t(size), file) != size_t(size)) {
    free(bytes);
    bytes = nullptr;
  }
  fclose(file);
  if (!bytes) {
    printf("Source file %s cannot be read.\n", path.c_str());
    return nullptr;
  }
  *sizeOut = uint32_t(size);
  return bytes;
}

uint8_t* ReadPackageObject(FILE* package, const char* name, uint32_t* sizeOut) {
  uint8_t* bytes = package ? DpkReadObject(package, name, sizeOut) : nullptr;
  if (!bytes) printf("Object %s cannot be taken from the source package.\n", name);
  return bytes;
}

// The entry's bytes from the package: by its own record when it came from the table, else by name.
uint8_t* ReadPackageEntry(FILE* package, const DpkListNode* node, uint32_t* sizeOut) {
  if (!node->fromTable || !package) return ReadPackageObject(package, node->name, sizeOut);
  uint8_t* bytes =
      DpkReadObjectAt(package, node->name, node->firstOffset, node->lastOffset, sizeOut);
  if (!bytes) printf("Object %s cannot be taken from the source package.\n", node->name);
  return bytes;
}

bool WriteObjectFile(const std::string& path, const uint8_t* bytes, uint32_t size) {
  DpkOutputFile file;
  if (!DpkOutputFileOpen(&file, path.c_str(), kDpkNewFileMode)) return false;
  if (fwrite(bytes, 1, size, file.stream) != size) {
    printf("Cannot write %s: %s.\n", path.c_str(), strerror(errno));
    DpkOutputFileDiscard(&file);
    return false;
  }
  return DpkOutputFileCommit(&file);
}

// Whether the directory entry at `path` (not what a link there points to) is the open package:
// replacing it would destroy the package while it is being read.
bool IsPackageFile(const std::string& path, FILE* package) {
  struct stat target, source;
  return package && lstat(path.c_str(), &target) == 0 && fstat(fileno(package), &source) == 0 &&
         target.st_dev == source.st_dev && target.st_ino == source.st_ino;
}

// The objects DpkRebuild reads from its package before the output is written, in list order of
// the entries without sourceDir.
struct PreloadedObjects {
  uint8_t** bytes;
  uint32_t* sizes;
};

// Whether the listed objects fit one package behind a head of `headSize` bytes, as far as their
// sizes are known before anything is read: source files by what they hold now, table entries by
// their records, preloaded objects by what was read. An object looked up by name, a source that
// is not a regular file and a record that leaves the package count 0 here; reading them later
// measures or refuses them. So a file too large is refused before the output is made and before
// its bytes are read.
bool PackageFitsBeforeReading(DpkListNode* list, const char* outputPath, FILE* package,
                              uint64_t headSize, const PreloadedObjects* preloaded) {
  struct stat info;
  uint64_t packageSize = package && fstat(fileno(package), &info) == 0 ? uint64_t(info.st_size) : 0;
  uint64_t end = headSize;
  uint32_t preloadedIndex = 0;
  for (DpkListNode* node = list; node->name; node = node->next) {
    uint64_t size = 0;
    uint64_t recordEnd = uint64_t(node->lastOffset) + 1;
    if (node->sourceDir) {
      std::string path = std::string(node->sourceDir) + node->name;
      if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) size = uint64_t(info.st_size);
    } else if (preloaded) {
      size = preloaded->sizes[preloadedIndex++];
    } else if (node->fromTable && recordEnd >= node->firstOffset && recordEnd <= packageSize) {
      size = recordEnd - node->firstOffset;
    }
    end += size;
    if (!PackageFits(outputPath, node, size, end)) return false;
  }
  return true;
}

// Writes the package through a DpkOutputFile, so that a failure leaves an existing output
// untouched. With `preloaded`, entries without sourceDir take their bytes from it and the progress
// lines are printed.
bool WritePackage(DpkListNode* list, const char* outputPath, FILE* package,
                  const PreloadedObjects* preloaded) {
  uint32_t count = 0;
  for (DpkListNode* node = list; node->name; node = node->next) {
    if (!NameFitsPackage(node->name)) return false;
    ++count;
  }
  uint64_t headSize = uint64_t(kDpkHeaderSize) + uint64_t(kDpkEntrySize) * count + kDpkNameSize;
  if (headSize > UINT32_MAX) {
    printf("Package %s: too many objects.\n", outputPath);
    return false;
  }
  if (!PackageFitsBeforeReading(list, outputPath, package, headSize, preloaded)) return false;
  uint8_t* head = static_cast<uint8_t*>(calloc(size_t(headSize), 1));
  if (!head) {
    printf("Package %s: out of memory.\n", outputPath);
    return false;
  }
  memcpy(head, kDpkHeader, kDpkHeaderSize);

  DpkOutputFile output;
  if (!DpkOutputFileOpen(&output, outputPath, kDpkNewFileMode)) {
    free(head);
    return false;
  }
  FILE* out = output.stream;

  // The table is written last, once every object's offsets are known; the zero bytes written
  // first hold its place.
  bool ok = fwrite(head, 1, size_t(headSize), out) == headSize;
  if (!ok) printf("Package %s: cannot write it: %s.\n", outputPath, strerror(errno));
  uint64_t dataOffset = headSize;
  uint32_t preloadedIndex = 0;
  uint32_t index = 0;
  for (DpkListNode* node = list; ok && node->name; node = node->next, ++index) {
    uint32_t size = 0;
    uint8_t* bytes = nullptr;
    bool owned = true;
    if (node->sourceDir) {
      bytes = ReadWholeFile(std::string(node->sourceDir) + node->name, &size);
      if (bytes && preloaded) printf("size of the file: %d\n", int(size));
    } else if (preloaded) {
      bytes = preloaded->bytes[preloadedIndex];
      size = preloaded->sizes[preloadedIndex++];
      owned = false;
      printf("size=%d\n", int(size));
    } else {
      bytes = ReadPackageEntry(package, node, &size);
    }
    if (!bytes) {
      ok = false;
      break;
    }
    // A source file may have grown since it was measured, and an object looked up by name is
    // measured only now.
    if (!PackageFits(outputPath, node, size, dataOffset + size)) {
      ok = false;
    } else {
      uint8_t* record = head + kDpkHeaderSize + kDpkEntrySize * index;
      memcpy(record, node->name, strlen(node->name));
      WriteBigEndian32(record + kDpkNameSize, uint32_t(dataOffset));
      // A size-0 object's last offset is its first minus one, as the format defines.
      WriteBigEndian32(record + kDpkNameSize + 4, uint32_t(dataOffset + size - 1));
      ok = fwrite(bytes, 1, size, out) == size;
      if (!ok) printf("Package %s: cannot write it: %s.\n", outputPath, strerror(errno));
      dataOffset += size;
    }
    if (owned) free(bytes);
  }
  if (ok) {
    ok = fseek(out, 0, SEEK_SET) == 0 && fwrite(head, 1, size_t(headSize), out) == headSize;
    if (!ok) printf("Package %s: cannot write it: %s.\n", outputPath, strerror(errno));
  }
  if (ok) {
    ok = DpkOutputFileCommit(&output);
  } else {
    DpkOutputFileDiscard(&output);
  }
  free(head);
  return ok;
}

bool ExportEntry(const DpkListNode* node, FILE* package, const char* outputDir) {
  if (!NameStaysInDirectory(node->name)) return false;
  std::string path = std::string(outputDir) + node->name;
  if (IsPackageFile(path, package)) {
    printf("Object %s: %s is the package being read; not written.\n", node->name, path.c_str());
    return false;
  }
  uint32_t size = 0;
  uint8_t* bytes = node->sourceDir ? ReadWholeFile(std::string(node->sourceDir) + node->name, &size)
                                   : ReadPackageEntry(package, node, &size);
  if (!bytes) return false;
  bool written = WriteObjectFile(path, bytes, size);
  free(bytes);
  return written;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Gives the unnamed file `fd` the name `path`. linkat never replaces an entry, so an existing one
// is replaced by linking under a fresh temporary name first and renaming that over it.
bool LinkUnnamedFile(int fd, const std::string& path) {
  std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  auto link = [&](const std::string& to) {
    if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
#ifdef AT_EMPTY_PATH
    if (errno != EEXIST && linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
#endif
    return false;
  };
  if (link(path)) return true;
  if (errno != EEXIST) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = path + ".XXXXXX";
    int reserved = mkstemp(&temp[0]);
    if (reserved < 0) return false;
    close(reserved);
    unlink(temp.c_str());
    if (link(temp)) {
      if (rename(temp.c_str(), path.c_str()) == 0) return true;
      int error = errno;
      unlink(temp.c_str());
      errno = error;
      return false;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Makes a fresh file path + ".XXXXXX" beside `path`, as open() makes a new file: `mode` less the
// umask (mkstemp would always give 0600). Returns its descriptor, or -1 with errno set.
int CreateNamedTemporary(const std::string& path, unsigned mode, std::string* tempPath) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Any sequence will do: O_EXCL, not the letters, makes the file this call's own.
  std::mt19937 random(unsigned(getpid()) ^
                      unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      *tempPath = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// A file that replaces a regular file keeps that file's permission bits, as truncating the old one
// in place would have. What stands at the name is looked at without following a link: a symbolic
// link (or anything else that is not a regular file) is replaced by the file as it was made.
bool KeepReplacedMode(int fd, const std::string& path) {
  struct stat existing;
  if (lstat(path.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return true;
  return fchmod(fd, existing.st_mode & 07777) == 0;
}

}  // namespace

bool DpkOutputFileOpen(DpkOutputFile* file, const char* path, unsigned newFileMode) {
  file->stream = nullptr;
  file->path = path;
  file->tempPath.clear();
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(DirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, newFileMode);
  // The unnamed file is named later through /proc; without /proc a named one is used instead.
  if (fd >= 0 && access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
    close(fd);
    fd = -1;
  }
#endif
  if (fd < 0) fd = CreateNamedTemporary(path, newFileMode, &file->tempPath);
  file->stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (file->stream) return true;
  int error = errno;
  if (fd >= 0) {
    close(fd);
    if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
  }
  printf("Cannot create %s: %s.\n", path, strerror(error));
  return false;
}

bool DpkOutputFileCommit(DpkOutputFile* file) {
  bool ok = fflush(file->stream) == 0 && KeepReplacedMode(fileno(file->stream), file->path);
  int error = errno;
  if (ok && file->tempPath.empty()) {
    ok = LinkUnnamedFile(fileno(file->stream), file->path);
    error = errno;
  }
  if (fclose(file->stream) != 0 && ok) {
    ok = false;
    error = errno;
  }
  file->stream = nullptr;
  if (!file->tempPath.empty()) {
    if (ok && rename(file->tempPath.c_str(), file->path.c_str()) != 0) {
      ok = false;
      error = errno;
    }
    if (!ok) unlink(file->tempPath.c_str());
  }
  if (!ok) printf("Cannot write %s: %s.\n", file->path.c_str(), strerror(error));
  return ok;
}

void DpkOutputFileDiscard(DpkOutputFile* file) {
  if (file->stream) fclose(file->stream);
  file->stream = nullptr;
  if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
}

DpkListNode* DpkListNew() { return static_cast<DpkListNode*>(calloc(1, sizeof(DpkListNode))); }

DpkListNode* DpkListAppend(DpkListNode* list, char* name, char* sourceDir) {
  DpkListNode* end = list;
  while (end->next) end = end->next;
  DpkListNode* newEnd = DpkListNew();
  if (!newEnd) {
    free(name);
    free(sourceDir);
    return nullptr;
  }
  end->name = name;
  end->sourceDir = sourceDir;
  end->next = newEnd;
  return newEnd;
}

void DpkListClear(DpkListNode* list) {
  if (!list->next) return;
  DpkListFree(list->next);
  free(list->name);
  free(list->sourceDir);
  list->name = nullptr;
  list->sourceDir = nullptr;
  list->next = nullptr;
  list->fromTable = false;
}

void DpkListFree(DpkListNode* list) {
  while (list) {
    DpkListNode* next = list->next;
    free(list->name);
    free(list->sourceDir);
    free(list);
    list = next;
  }
}

DpkListNode* DpkListRemove(DpkListNode* list, int index) {
  DpkListNode* previous = nullptr;
  DpkListNode* target = list;
  for (int step = 0; step < index && target->next; ++step) {
    previous = target;
    target = target->next;
  }
  if (index < 0 || !target->next) {
    puts("Error: index not found!");
    return list;
  }
  DpkListNode* first = list;
  if (previous) {
    previous->next = target->next;
  } else {
    first = target->next;
  }
  free(target->name);
  free(target->sourceDir);
  free(target);
  return first;
}

bool DpkWrite(DpkListNode* list, const char* outputPath, FILE* package) {
  return WritePackage(list, outputPath, package, nullptr);
}

bool DpkRebuild(DpkListNode* list, const char* outputPath, FILE* package) {
  for (DpkListNode* node = list; node->name; node = node->next) {
    if (!NameFitsPackage(node->name)) return false;
  }
  uint32_t count = 0;
  for (DpkListNode* node = list; node->name; node = node->next) {
    if (!node->sourceDir) ++count;
  }
  printf("count = %d\n", int(count));
  PreloadedObjects objects;
  objects.bytes = static_cast<uint8_t**>(calloc(count ? count : 1, sizeof(uint8_t*)));
  objects.sizes = static_cast<uint32_t*>(calloc(count ? count : 1, sizeof(uint32_t)));
  bool ok = objects.bytes && objects.sizes;
  if (!ok) printf("Package %s: out of memory.\n", outputPath);
  uint32_t read = 0;
  for (DpkListNode* node = list; ok && node->name; node = node->next) {
    if (node->sourceDir) continue;
    printf("NAME: %s\n", node->name);
    objects.bytes[read] = ReadPackageEntry(package, node, &objects.sizes[read]);
    ok = objects.bytes[read++] != nullptr;
  }
  if (ok) ok = WritePackage(list, outputPath, package, &objects);
  for (uint32_t i = 0; i < read; ++i) free(objects.bytes[i]);
  free(objects.bytes);
  free(objects.sizes);
  return ok;
}

bool DpkExport(DpkListNode* list, FILE* package, const char* outputDir) {
  bool ok = true;
  for (DpkListNode* node = list; node->name; node = node->next) {
    if (!ExportEntry(node, package, outputDir)) ok = false;
  }
  return ok;
}

DpkListNode* DpkReadTable(FILE* package, bool* complete) {
  DpkListNode* list = DpkListNew();
  if (!list) return nullptr;
  DpkListNode* end = list;
  bool ended = false;
  uint8_t block[kTableBlockRecords * kDpkEntrySize];
  for (long blockOffset = kDpkHeaderSize; !ended; blockOffset += long(sizeof block)) {
    size_t got = 0;
    if (fseek(package, blockOffset, SEEK_SET) == 0) got = fread(block, 1, sizeof block, package);
    for (size_t at = 0; at < sizeof block; at += kDpkEntrySize) {
      if (got < at + kDpkNameSize) {
        puts("unexpected error");
        if (complete) *complete = false;
        return list;
      }
      if (block[at] == 0) {
        ended = true;
        break;
      }
      // A 32-byte name field without a zero still yields a terminated text.
      char* name = static_cast<char*>(calloc(kDpkNameSize + 1, 1));
      if (name) memcpy(name, block + at, kDpkNameSize);
      DpkListNode* entry = end;
      end = name ? DpkListAppend(end, name, nullptr) : nullptr;
      if (end && got >= at + kDpkEntrySize) {
        entry->fromTable = true;
        entry->firstOffset = ReadBigEndian32(block + at + kDpkNameSize);
        entry->lastOffset = ReadBigEndian32(block + at + kDpkNameSize + 4);
      }
      if (!end) {
        puts("Out of memory while reading the object table.");
        if (complete) *complete = false;
        return list;
      }
    }
  }
  if (complete) *complete = true;
  return list;
}

bool DpkExtractAll(FILE* package, const char* outputDir) {
  bool complete = false;
  DpkListNode* list = DpkReadTable(package, &complete);
  if (!list) return false;
  bool ok = complete;
  std::unordered_set<std::string> written;
  for (DpkListNode* node = list; node->name; node = node->next) {
    if (!written.insert(node->name).second) {
      printf("Object %s: a later record of the same name; skipped, readers find the first.\n",
             node->name);
      continue;
    }
    if (!ExportEntry(node, package, outputDir)) ok = false;
  }
  DpkListFree(list);
  return ok;
}
