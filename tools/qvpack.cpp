// qvpack: the package tool's command line, for demo makers. It lists, creates, changes and takes
// apart "dpk" packages through the package library, and packs or unpacks the compressed objects
// (documents, meshes) the player inflates: a u32 little-endian inflated size, then a zlib stream.
// Every failure exits with a non-zero status and says why on standard error; the library's own
// lines go to standard output. Every command but list, which prints its rows only, ends with one
// summary line on standard output; -v adds the library's per-object progress lines of a rebuild.
// Linux only (the library's file writing is POSIX).
#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "package/dpk_reader.h"
#include "package/dpk_tool.h"

namespace {

struct Command {
  const char* name;
  const char* arguments;
  size_t minArgs;
  size_t maxArgs;
  const char* description;
};

constexpr size_t kMany = SIZE_MAX;

const Command kCommands[] = {
    {"list", "PACKAGE", 1, 1, "print the size and name of every object, in table order"},
    {"create", "PACKAGE FILE...", 2, kMany,
     "write a new package (replacing PACKAGE) holding the files;\n"
     "                               each object is named after its file's last path part"},
    {"add", "PACKAGE FILE...", 2, kMany, "add the files to PACKAGE"},
    {"remove", "PACKAGE NAME...", 2, kMany, "remove the named objects from PACKAGE"},
    {"export", "PACKAGE DIR NAME...", 3, kMany, "write the named objects to DIR/NAME"},
    {"extract", "PACKAGE DIR", 2, 2, "write every object of PACKAGE to DIR/NAME"},
    {"compress", "INPUT OUTPUT", 2, 2, "pack INPUT into a compressed object (documents, meshes)"},
    {"inflate", "INPUT OUTPUT", 2, 2, "unpack a compressed object"},
};

const char kUsageNotes[] =
    "\n"
    "Options: -v (before the command) also prints the per-object lines of a rebuild.\n"
    "\n"
    "Object names are 1 to 31 bytes, and a package stays under 4 GiB. list shows a control byte\n"
    "in a name as \\xNN and a backslash as \\\\.\n"
    "\n"
    "One name, several objects: readers of a package take the first object of a name.\n"
    "create refuses two files of one name. add refuses that too, and a file named like an object\n"
    "replaces the first object of that name. remove drops the first object of each name given\n"
    "(give a name twice to drop two). export and extract write the first object of a name;\n"
    "extract skips the later ones with a line. Every other object is kept as it is.\n"
    "\n"
    "Writing: every output (a package, an extracted or exported object, a compressed or inflated\n"
    "file) is written whole to an unnamed file in its directory and only then put in place, so it\n"
    "is complete or absent, even if qvpack is killed. An existing file or symbolic link of that\n"
    "name is replaced; a link is never written through and its target stays untouched. export\n"
    "and extract refuse, with a line, to write over the package they read, and write into an\n"
    "existing DIR only. A new package or object gets mode 0600, a new compressed or inflated file\n"
    "0666 less the umask; a file that is replaced keeps its mode.\n";

void PrintUsageLine(FILE* stream, const Command& command) {
  fprintf(stream, "usage: qvpack [-v] %s %s\n", command.name, command.arguments);
}

void PrintUsage(FILE* stream) {
  fputs("usage: qvpack [-v] COMMAND ARGUMENTS\n\n", stream);
  for (const Command& command : kCommands) {
    std::string head = std::string(command.name) + " " + command.arguments;
    fprintf(stream, "  %-28s %s\n", head.c_str(), command.description);
  }
  fputs(kUsageNotes, stream);
}

// Shows a name on one line: control bytes and the backslash are escaped, so that a name can
// neither forge lines nor send escape codes to a terminal. Other bytes (UTF-8 text) stay.
std::string Printable(const std::string& name) {
  std::string shown;
  for (unsigned char c : name) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += char(c);
    }
  }
  return shown;
}

int Fail(const std::string& message) {
  fprintf(stderr, "qvpack: %s\n", message.c_str());
  return 1;
}

bool verbose = false;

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

// Why objects cannot be written into `dir`, or an empty text when it is a directory. A missing
// directory is not made: a mistyped name would scatter the objects somewhere new.
std::string OutputDirectoryProblem(const std::string& dir) {
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? "no such directory" : strerror(errno);
  }
  return S_ISDIR(info.st_mode) ? "" : "not a directory";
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

// Opens an existing package; the caller closes it. Unlike the player's reader, qvpack checks the
// three header bytes, so that a file of another kind is refused in one line instead of being
// listed or rewritten as a table of garbage.
FILE* OpenPackage(const std::string& path) {
  if (IsDirectory(path)) {
    Fail(Printable(path) + ": a directory, not a package");
    return nullptr;
  }
  FILE* package = fopen(path.c_str(), "rb");
  if (!package) {
    Fail(Printable(path) + ": cannot be opened: " + strerror(errno));
    return nullptr;
  }
  uint8_t header[kDpkHeaderSize] = {};
  if (fread(header, 1, sizeof header, package) != sizeof header || header[0] != 0x44 ||
      header[1] != 0x50 || header[2] != 0x01) {
    Fail(Printable(path) + ": not a package (it does not start with the bytes D P 1)");
    fclose(package);
    return nullptr;
  }
  return package;
}

// Reads a package's table into a list, once per command: each entry keeps its own record's
// offsets. A table cut short is refused: a rebuild would lose the objects behind the cut. On
// failure the reason is printed and nothing stays open.
bool ReadPackageTable(const std::string& path, FILE** package, DpkListNode** list) {
  *package = OpenPackage(path);
  if (!*package) return false;
  bool complete = false;
  *list = DpkReadTable(*package, &complete);
  if (*list && complete) return true;
  Fail(Printable(path) + ": its object table is cut short");
  DpkListFree(*list);
  fclose(*package);
  return false;
}

// Appends copies of the two texts (sourceDir may be null) and returns the filled node; null when
// out of memory.
DpkListNode* AppendEntry(DpkListNode* list, const std::string& name, const std::string* sourceDir) {
  char* nameCopy = CopyText(name);
  char* dirCopy = sourceDir ? CopyText(*sourceDir) : nullptr;
  if (!nameCopy || (sourceDir && !dirCopy)) {
    free(nameCopy);
    free(dirCopy);
    return nullptr;
  }
  DpkListNode* end = list;
  while (end->next) end = end->next;
  return DpkListAppend(end, nameCopy, dirCopy) ? end : nullptr;
}

// The first entry of each name, the object readers find.
std::unordered_map<std::string, DpkListNode*> FirstOfEachName(DpkListNode* list) {
  std::unordered_map<std::string, DpkListNode*> first;
  for (DpkListNode* node = list; node->name; node = node->next) first.emplace(node->name, node);
  return first;
}

size_t EntryCount(const DpkListNode* list) {
  size_t count = 0;
  for (; list->name; list = list->next) ++count;
  return count;
}

std::string Objects(size_t count) {
  return std::to_string(count) + (count == 1 ? " object" : " objects");
}

// Two files that would become objects of one name: the package could hold both, but readers would
// only ever find the first, so the second would be lost.
bool RefuseSameNames(const std::vector<std::string>& files) {
  std::unordered_map<std::string, std::string> seen;
  for (const std::string& file : files) {
    std::string dir, name;
    SplitPath(file, &dir, &name);
    auto placed = seen.emplace(name, file);
    if (!placed.second) {
      Fail("two files would both be the object " + Printable(name) + ": " +
           Printable(placed.first->second) + " and " + Printable(file));
      return true;
    }
  }
  return false;
}

// Writes `list` over the package it came from. Quietly through DpkWrite, which streams each object
// from the old file into the new one; with -v through DpkRebuild and its per-object lines.
bool RewritePackage(DpkListNode* list, const std::string& packagePath, FILE* package) {
  return verbose ? DpkRebuild(list, packagePath.c_str(), package)
                 : DpkWrite(list, packagePath.c_str(), package);
}

int List(const std::string& packagePath) {
  FILE* package = nullptr;
  DpkListNode* list = nullptr;
  if (!ReadPackageTable(packagePath, &package, &list)) return 1;
  struct stat info;
  uint64_t fileSize = fstat(fileno(package), &info) == 0 ? uint64_t(info.st_size) : 0;
  int status = 0;
  for (DpkListNode* node = list; node->name; node = node->next) {
    uint64_t end = uint64_t(node->lastOffset) + 1;
    if (end < node->firstOffset || end > fileSize) {
      status = Fail(Printable(packagePath) + ": object " + Printable(node->name) +
                    " lies outside the file");
      continue;
    }
    printf("%10u  %s\n", uint32_t(end - node->firstOffset), Printable(node->name).c_str());
  }
  DpkListFree(list);
  fclose(package);
  return status;
}

int Create(const std::string& packagePath, const std::vector<std::string>& files) {
  if (RefuseSameNames(files)) return Fail(Printable(packagePath) + ": not written");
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
  if (!ok) return Fail(Printable(packagePath) + ": not written");
  printf("%s: %s written\n", Printable(packagePath).c_str(), Objects(files.size()).c_str());
  return 0;
}

int Add(const std::string& packagePath, const std::vector<std::string>& files) {
  if (RefuseSameNames(files)) return Fail(Printable(packagePath) + ": not changed");
  FILE* package = nullptr;
  DpkListNode* list = nullptr;
  if (!ReadPackageTable(packagePath, &package, &list)) return 1;
  std::unordered_map<std::string, DpkListNode*> first = FirstOfEachName(list);
  bool ok = true;
  size_t added = 0, replaced = 0;
  for (const std::string& file : files) {
    std::string dir, name;
    SplitPath(file, &dir, &name);
    auto found = first.find(name);
    if (found != first.end()) {
      DpkListNode* node = found->second;
      free(node->sourceDir);
      node->sourceDir = CopyText(dir);
      ok = ok && node->sourceDir;
      ++replaced;
    } else {
      ok = ok && AppendEntry(list, name, &dir);
      ++added;
    }
  }
  ok = ok && RewritePackage(list, packagePath, package);
  size_t total = EntryCount(list);
  DpkListFree(list);
  fclose(package);
  if (!ok) return Fail(Printable(packagePath) + ": not changed");
  printf("%s: %zu added, %zu replaced, %s in all\n", Printable(packagePath).c_str(), added,
         replaced, Objects(total).c_str());
  return 0;
}

int Remove(const std::string& packagePath, const std::vector<std::string>& names) {
  FILE* package = nullptr;
  DpkListNode* list = nullptr;
  if (!ReadPackageTable(packagePath, &package, &list)) return 1;
  int status = 0;
  for (const std::string& name : names) {
    int index = 0;
    DpkListNode* node = list;
    while (node->name && name != node->name) {
      node = node->next;
      ++index;
    }
    if (!node->name) {
      status = Fail(Printable(packagePath) + ": no object named " + Printable(name));
      break;
    }
    list = DpkListRemove(list, index);
  }
  if (status == 0 && !RewritePackage(list, packagePath, package)) {
    status = Fail(Printable(packagePath) + ": not changed");
  }
  if (status == 0) {
    printf("%s: %zu removed, %s left\n", Printable(packagePath).c_str(), names.size(),
           Objects(EntryCount(list)).c_str());
  }
  DpkListFree(list);
  fclose(package);
  return status;
}

int Export(const std::string& packagePath, const std::string& dir,
           const std::vector<std::string>& names) {
  std::string dirProblem = OutputDirectoryProblem(dir);
  if (!dirProblem.empty()) return Fail(Printable(dir) + ": " + dirProblem);
  FILE* package = nullptr;
  DpkListNode* table = nullptr;
  if (!ReadPackageTable(packagePath, &package, &table)) return 1;
  std::unordered_map<std::string, DpkListNode*> first = FirstOfEachName(table);
  // The export list carries the table records of the names asked for, the first of each name.
  DpkListNode* list = DpkListNew();
  bool ok = list != nullptr;
  size_t wanted = 0;
  for (const std::string& name : names) {
    auto found = first.find(name);
    if (found == first.end()) {
      ok = Fail(Printable(packagePath) + ": no object named " + Printable(name)) == 0;
      continue;
    }
    DpkListNode* node = list ? AppendEntry(list, name, nullptr) : nullptr;
    if (!node) {
      ok = false;
      break;
    }
    node->fromTable = true;
    node->firstOffset = found->second->firstOffset;
    node->lastOffset = found->second->lastOffset;
    ++wanted;
  }
  if (list && !DpkExport(list, package, WithSeparator(dir).c_str())) ok = false;
  DpkListFree(list);
  DpkListFree(table);
  fclose(package);
  if (!ok) return Fail("not every object was exported");
  printf("%s written to %s\n", Objects(wanted).c_str(), Printable(dir).c_str());
  return 0;
}

int Extract(const std::string& packagePath, const std::string& dir) {
  std::string dirProblem = OutputDirectoryProblem(dir);
  if (!dirProblem.empty()) return Fail(Printable(dir) + ": " + dirProblem);
  FILE* package = OpenPackage(packagePath);
  if (!package) return 1;
  bool ok = DpkExtractAll(package, WithSeparator(dir).c_str());
  fclose(package);
  if (!ok) return Fail("not every object was extracted");
  printf("%s: extracted into %s\n", Printable(packagePath).c_str(), Printable(dir).c_str());
  return 0;
}

// compress and inflate are this tool's own commands, not the package functions: a new output is
// made as cp or tar make one, 0666 less the umask. One that is replaced keeps its mode.
constexpr unsigned kNewOutputMode = 0666;

bool OutputOpen(const std::string& path, DpkOutputFile* output) {
  if (DpkOutputFileOpen(output, path.c_str(), kNewOutputMode)) return true;
  Fail(Printable(path) + ": cannot be written");
  return false;
}

// Drops an output whose writing failed with `error`, saying why.
int OutputFail(const std::string& path, DpkOutputFile* output, int error) {
  DpkOutputFileDiscard(output);
  return Fail(Printable(path) + ": cannot be written: " + strerror(error));
}

// Puts a written output in place. The buffer is flushed first, so that a full disk or a
// file-size limit is reported with its reason.
bool OutputCommit(const std::string& path, DpkOutputFile* output) {
  if (fflush(output->stream) != 0) {
    OutputFail(path, output, errno);
    return false;
  }
  if (DpkOutputFileCommit(output)) return true;
  Fail(Printable(path) + ": cannot be written");
  return false;
}

int Compress(const std::string& inputPath, const std::string& outputPath) {
  // The stated size is 32 bits. An input past it is refused before it is read into memory, and
  // again after, should it have grown meanwhile.
  const std::string tooLarge =
      Printable(inputPath) + ": too large: a compressed object holds at most 4294967295 bytes";
  struct stat info;
  if (stat(inputPath.c_str(), &info) == 0 && uint64_t(info.st_size) > UINT32_MAX) {
    return Fail(tooLarge);
  }
  std::vector<uint8_t> input;
  if (!ReadFile(inputPath, &input)) return Fail(Printable(inputPath) + ": cannot be read");
  if (input.size() > UINT32_MAX) return Fail(tooLarge);
  uLongf streamSize = compressBound(uLong(input.size()));
  std::vector<uint8_t> output(4 + streamSize);
  uint32_t size = uint32_t(input.size());
  for (int i = 0; i < 4; ++i) output[i] = uint8_t(size >> (8 * i));
  if (compress2(output.data() + 4, &streamSize, input.data(), uLong(input.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return Fail(Printable(inputPath) + ": cannot be compressed");
  }
  DpkOutputFile file;
  if (!OutputOpen(outputPath, &file)) return 1;
  if (fwrite(output.data(), 1, 4 + streamSize, file.stream) != 4 + streamSize) {
    return OutputFail(outputPath, &file, errno);
  }
  if (!OutputCommit(outputPath, &file)) return 1;
  printf("%s: %u bytes packed into %lu\n", Printable(outputPath).c_str(), size,
         static_cast<unsigned long>(4 + streamSize));
  return 0;
}

// zlib's deflate never expands its input by more than about 1032 : 1, so a stated size above that
// cannot come from the stream and is refused before anything is inflated.
constexpr uint64_t kZlibMaxRatio = 1032;

// Inflates `stream` into `out` in bounded steps, never holding more than one step of output, and
// accepts it only when it ends exactly at `stated` bytes with nothing after it. Returns the
// reason when it does not, else an empty text. A write that fails stops it with the error number
// in *writeError, which is about the output, not the stream.
std::string InflateStream(const std::vector<uint8_t>& input, size_t streamStart, uint32_t stated,
                          FILE* out, int* writeError) {
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) return "zlib cannot start";
  size_t remaining = input.size() - streamStart;
  const uint8_t* next = input.data() + streamStart;
  uint8_t chunk[65536];
  uint64_t produced = 0;
  int result = Z_OK;
  std::string problem;
  while (problem.empty() && result != Z_STREAM_END) {
    if (stream.avail_in == 0 && remaining > 0) {
      uInt step = uInt(std::min<size_t>(remaining, 1u << 30));
      stream.next_in = const_cast<Bytef*>(next);
      stream.avail_in = step;
      next += step;
      remaining -= step;
    }
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    size_t got = sizeof chunk - stream.avail_out;
    produced += got;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      problem = std::string("its stream is damaged (") + (stream.msg ? stream.msg : "zlib") + ")";
    } else if (produced > stated) {
      problem = "its stream inflates to more than its stated size " + std::to_string(stated);
    } else if (got > 0 && fwrite(chunk, 1, got, out) != got) {
      *writeError = errno;
      problem = strerror(errno);
    } else if (result == Z_BUF_ERROR && got == 0 && stream.avail_in == 0 && remaining == 0) {
      problem = "its stream ends early, after " + std::to_string(produced) + " of its stated " +
                std::to_string(stated) + " bytes";
    }
  }
  if (problem.empty() && produced != stated) {
    problem = "its stream inflates to " + std::to_string(produced) + " bytes, not its stated " +
              std::to_string(stated);
  }
  if (problem.empty() && (stream.avail_in > 0 || remaining > 0)) {
    problem = "bytes follow the end of its stream";
  }
  inflateEnd(&stream);
  return problem;
}

int Inflate(const std::string& inputPath, const std::string& outputPath) {
  std::vector<uint8_t> input;
  if (!ReadFile(inputPath, &input)) return Fail(Printable(inputPath) + ": cannot be read");
  if (input.size() < 4) return Fail(Printable(inputPath) + ": too short for a compressed object");
  uint32_t size = uint32_t(input[0]) | uint32_t(input[1]) << 8 | uint32_t(input[2]) << 16 |
                  uint32_t(input[3]) << 24;
  if (size > (input.size() - 4) * kZlibMaxRatio) {
    return Fail(Printable(inputPath) + ": its stated size " + std::to_string(size) +
                " cannot come from its stream");
  }
  DpkOutputFile output;
  if (!OutputOpen(outputPath, &output)) return 1;
  int writeError = 0;
  std::string problem = InflateStream(input, 4, size, output.stream, &writeError);
  if (writeError != 0) return OutputFail(outputPath, &output, writeError);
  if (!problem.empty()) {
    DpkOutputFileDiscard(&output);
    return Fail(Printable(inputPath) + ": " + problem);
  }
  if (!OutputCommit(outputPath, &output)) return 1;
  printf("%s: %u bytes inflated\n", Printable(outputPath).c_str(), size);
  return 0;
}

const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the largest file the process may write (ulimit -f) must fail as a full disk
  // does, with a line naming the file, rather than kill qvpack without a word.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "-v") {
    verbose = true;
    args.erase(args.begin());
  }
  if (args.empty()) {
    PrintUsage(stderr);
    return 2;
  }
  std::string name = args[0];
  args.erase(args.begin());
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  const Command* command = FindCommand(name);
  if (!command) {
    fprintf(stderr, "qvpack: unknown command \"%s\"; qvpack --help lists the commands\n",
            Printable(name).c_str());
    return 2;
  }
  if (args.size() < command->minArgs || args.size() > command->maxArgs) {
    fprintf(stderr, "qvpack %s: wrong number of arguments\n", command->name);
    PrintUsageLine(stderr, *command);
    return 2;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (name == "list") return List(args[0]);
  if (name == "create") return Create(args[0], rest);
  if (name == "add") return Add(args[0], rest);
  if (name == "remove") return Remove(args[0], rest);
  if (name == "export") {
    return Export(args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (name == "extract") return Extract(args[0], args[1]);
  if (name == "compress") return Compress(args[0], args[1]);
  return Inflate(args[0], args[1]);
}
