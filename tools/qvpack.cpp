// qvpack: the package tool's command line, for demo makers. It lists, creates, changes and takes
// apart "dpk" packages through the package library, and packs or unpacks the compressed objects
// (documents, meshes) the player inflates: a u32 little-endian inflated size, then a zlib stream.
// Every failure exits with a non-zero status and says why on standard error; the library's own
// progress and error lines go to standard output.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "package/dpk_reader.h"
#include "package/dpk_tool.h"

namespace {

const char kUsage[] =
    "usage: qvpack COMMAND ARGUMENTS\n"
    "\n"
    "  list PACKAGE                 print the size and name of every object, in table order\n"
    "  create PACKAGE FILE...       write a new package (replacing PACKAGE) holding the files;\n"
    "                               each object is named after its file's last path part\n"
    "  add PACKAGE FILE...          add the files to PACKAGE; a file whose name is already an\n"
    "                               object replaces that object\n"
    "  remove PACKAGE NAME...       remove the named objects from PACKAGE\n"
    "  export PACKAGE DIR NAME...   write the named objects to DIR/NAME\n"
    "  extract PACKAGE DIR          write every object of PACKAGE to DIR/NAME\n"
    "  compress INPUT OUTPUT        pack INPUT into a compressed object (documents, meshes)\n"
    "  inflate INPUT OUTPUT         unpack a compressed object\n"
    "\n"
    "Object names are 1 to 31 bytes. A package is only replaced once it is written whole.\n";

// zlib never expands a stream by more than this factor, so a stated size above it is a lie that
// must not be allocated.
constexpr uint64_t kZlibMaxRatio = 1032;

int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& message) {
  fprintf(stderr, "qvpack: %s\n", message.c_str());
  return 1;
}

char* CopyText(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The list keeps a path as its directory (with its separator) and the object name, which the
// library glues back together.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithSeparator(const std::string& dir) {
  return !dir.empty() && dir.back() == '/' ? dir : dir + "/";
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  if (IsDirectory(path)) return false;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

bool WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(bytes, 1, size, file) == size;
  return fclose(file) == 0 && ok;
}

// Opens an existing package; the caller closes it.
FILE* OpenPackage(const std::string& path) {
  if (IsDirectory(path)) return nullptr;
  return fopen(path.c_str(), "rb");
}

// Reads a package's table into a list. A table cut short is refused: a rebuild would lose the
// objects behind the cut. On failure the reason is printed and nothing stays open.
bool ReadPackageTable(const std::string& path, FILE** package, DpkListNode** list) {
  *package = OpenPackage(path);
  if (!*package) {
    Fail(path + ": cannot be opened as a package");
    return false;
  }
  bool complete = false;
  *list = DpkReadTable(*package, &complete);
  if (*list && complete) return true;
  Fail(path + ": its object table is cut short");
  DpkListFree(*list);
  fclose(*package);
  return false;
}

// Appends copies of the two texts (sourceDir may be null); false when out of memory.
bool AppendEntry(DpkListNode* list, const std::string& name, const std::string* sourceDir) {
  char* nameCopy = CopyText(name);
  char* dirCopy = sourceDir ? CopyText(*sourceDir) : nullptr;
  if (!nameCopy || (sourceDir && !dirCopy)) {
    free(nameCopy);
    free(dirCopy);
    return false;
  }
  return DpkListAppend(list, nameCopy, dirCopy) != nullptr;
}

int FindEntry(DpkListNode* list, const std::string& name) {
  int index = 0;
  for (DpkListNode* node = list; node->name; node = node->next, ++index) {
    if (name == node->name) return index;
  }
  return -1;
}

DpkListNode* EntryAt(DpkListNode* list, int index) {
  while (index-- > 0) list = list->next;
  return list;
}

int List(const std::string& packagePath) {
  FILE* package = nullptr;
  DpkListNode* list = nullptr;
  if (!ReadPackageTable(packagePath, &package, &list)) return 1;
  int status = 0;
  for (DpkListNode* node = list; node->name; node = node->next) {
    uint32_t size = 0;
    uint8_t* bytes = DpkReadObject(package, node->name, &size);
    if (!bytes) {
      status = Fail(packagePath + ": object " + node->name + " cannot be read");
      continue;
    }
    printf("%10u  %s\n", size, node->name);
    free(bytes);
  }
  DpkListFree(list);
  fclose(package);
  return status;
}

int Create(const std::string& packagePath, const std::vector<std::string>& files) {
  DpkListNode* list = DpkListNew();
  if (!list) return Fail("out of memory");
  for (const std::string& file : files) {
    std::string dir, name;
    SplitPath(file, &dir, &name);
    if (!AppendEntry(list, name, &dir)) {
      DpkListFree(list);
      return Fail("out of memory");
    }
  }
  bool ok = DpkWrite(list, packagePath.c_str(), nullptr);
  DpkListFree(list);
  return ok ? 0 : Fail(packagePath + ": not written");
}

int Add(const std::string& packagePath, const std::vector<std::string>& files) {
  FILE* package = nullptr;
  DpkListNode* list = nullptr;
  if (!ReadPackageTable(packagePath, &package, &list)) return 1;
  bool ok = true;
  for (const std::string& file : files) {
    std::string dir, name;
    SplitPath(file, &dir, &name);
    int index = FindEntry(list, name);
    if (index >= 0) {
      DpkListNode* node = EntryAt(list, index);
      free(node->sourceDir);
      node->sourceDir = CopyText(dir);
      ok = ok && node->sourceDir;
    } else {
      ok = ok && AppendEntry(list, name, &dir);
    }
  }
  ok = ok && DpkRebuild(list, packagePath.c_str(), package);
  DpkListFree(list);
  fclose(package);
  return ok ? 0 : Fail(packagePath + ": not changed");
}

int Remove(const std::string& packagePath, const std::vector<std::string>& names) {
  FILE* package = nullptr;
  DpkListNode* list = nullptr;
  if (!ReadPackageTable(packagePath, &package, &list)) return 1;
  int status = 0;
  for (const std::string& name : names) {
    int index = FindEntry(list, name);
    if (index < 0) {
      status = Fail(packagePath + ": no object named " + name);
      break;
    }
    list = DpkListRemove(list, index);
  }
  if (status == 0 && !DpkRebuild(list, packagePath.c_str(), package)) {
    status = Fail(packagePath + ": not changed");
  }
  DpkListFree(list);
  fclose(package);
  return status;
}

int Export(const std::string& packagePath, const std::string& dir,
           const std::vector<std::string>& names) {
  if (!IsDirectory(dir)) return Fail(dir + ": not a directory");
  FILE* package = OpenPackage(packagePath);
  if (!package) return Fail(packagePath + ": cannot be opened");
  DpkListNode* list = DpkListNew();
  bool ok = list != nullptr;
  for (const std::string& name : names) ok = ok && AppendEntry(list, name, nullptr);
  ok = ok && DpkExport(list, package, WithSeparator(dir).c_str());
  DpkListFree(list);
  fclose(package);
  return ok ? 0 : Fail("not every object was exported");
}

int Extract(const std::string& packagePath, const std::string& dir) {
  if (!IsDirectory(dir)) return Fail(dir + ": not a directory");
  FILE* package = OpenPackage(packagePath);
  if (!package) return Fail(packagePath + ": cannot be opened");
  bool ok = DpkExtractAll(package, WithSeparator(dir).c_str());
  fclose(package);
  return ok ? 0 : Fail("not every object was extracted");
}

int Compress(const std::string& inputPath, const std::string& outputPath) {
  std::vector<uint8_t> input;
  if (!ReadFile(inputPath, &input)) return Fail(inputPath + ": cannot be read");
  if (input.size() > UINT32_MAX) return Fail(inputPath + ": larger than 4 GiB");
  uLongf streamSize = compressBound(uLong(input.size()));
  std::vector<uint8_t> output(4 + streamSize);
  uint32_t size = uint32_t(input.size());
  for (int i = 0; i < 4; ++i) output[i] = uint8_t(size >> (8 * i));
  if (compress2(output.data() + 4, &streamSize, input.data(), uLong(input.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return Fail(inputPath + ": cannot be compressed");
  }
  if (!WriteFile(outputPath, output.data(), 4 + streamSize)) {
    return Fail(outputPath + ": cannot be written");
  }
  return 0;
}

int Inflate(const std::string& inputPath, const std::string& outputPath) {
  std::vector<uint8_t> input;
  if (!ReadFile(inputPath, &input)) return Fail(inputPath + ": cannot be read");
  if (input.size() < 4) return Fail(inputPath + ": too short for a compressed object");
  uint32_t size = uint32_t(input[0]) | uint32_t(input[1]) << 8 | uint32_t(input[2]) << 16 |
                  uint32_t(input[3]) << 24;
  if (size > (input.size() - 4) * kZlibMaxRatio) {
    return Fail(inputPath + ": its stated size " + std::to_string(size) +
                " cannot come from its stream");
  }
  std::vector<uint8_t> output(size ? size : 1);
  uLongf inflated = size;
  int result = uncompress(output.data(), &inflated, input.data() + 4, uLong(input.size() - 4));
  if (result != Z_OK || inflated != size) {
    return Fail(inputPath + ": does not inflate to its stated size " + std::to_string(size));
  }
  if (!WriteFile(outputPath, output.data(), size)) return Fail(outputPath + ": cannot be written");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "list" && args.size() == 1) return List(args[0]);
  if (command == "create" && args.size() >= 2) {
    return Create(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (command == "add" && args.size() >= 2) {
    return Add(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (command == "remove" && args.size() >= 2) {
    return Remove(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (command == "export" && args.size() >= 3) {
    return Export(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (command == "extract" && args.size() == 2) return Extract(args[0], args[1]);
  if (command == "compress" && args.size() == 2) return Compress(args[0], args[1]);
  if (command == "inflate" && args.size() == 2) return Inflate(args[0], args[1]);
  return Usage();
}
