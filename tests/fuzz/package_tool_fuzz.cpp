// Runs qvpack's package commands (list, add, remove, export, extract) on a fuzzed package in a
// private directory. The program's own file is compiled in with its entry point renamed, so each
// input runs the command line exactly as a user's call would, without a process per input.
//
// The first byte picks the command, -v, and the object name: the name of that table record, or
// one the package lacks. The rest is the package. After each command:
// - nothing exists in the directory but the package, the source file of an add and the objects an
//   export or extract wrote: no temporary file is left, nothing lands beside the output directory;
// - a failed command leaves the package byte-identical; list, export and extract never change it;
// - the command succeeds exactly when an independent reading of the package says it can, and a
//   changed package or a written object holds the bytes that reading expects.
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
#include <utility>
#include <vector>

#include "fuzz_support.h"

#define main QvpackMain
#include "tools/qvpack.cpp"
#undef main

namespace {

using ObjectList = std::vector<std::pair<std::string, std::string>>;

const char* const kCommandNames[] = {"list", "add", "remove", "export", "extract"};
const std::string kAddedBytes = "bytes of an added object\n";

// Names qvpack can store (1 to 31 bytes) and write as a file in a directory.
bool StorableName(const std::string& name) { return !name.empty() && name.size() < 32; }
bool FileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

bool HasHeader(const std::string& bytes) { return bytes.compare(0, 3, "DP\x01", 3) == 0; }

// Every record's name and bytes in table order, and whether all could be read and stored.
bool ReadAll(const std::string& bytes, const FuzzTable& table, ObjectList* objects) {
  bool all = true;
  for (const FuzzRecord& record : table.records) {
    std::string object;
    bool readable = StorableName(record.name) && FuzzRecordBytes(bytes, record, &object);
    objects->emplace_back(record.name, readable ? object : std::string());
    all = all && readable;
  }
  return all;
}

// The objects of a package qvpack wrote: header, table with its terminator, each record readable.
bool ReadWritten(const std::string& bytes, ObjectList* objects) {
  FuzzTable table = FuzzReadTable(bytes);
  return HasHeader(bytes) && table.complete && ReadAll(bytes, table, objects);
}

void RemoveTree(const std::string& root, const std::set<std::string>& entries) {
  // Deepest paths first, so directories are empty when they go.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::string path = root + "/" + *it;
    if (it->back() == '/') {
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
}

struct Place {
  std::string root;  // checked as a whole after every command
  std::string package;
  std::string out;
  std::string src;
};

const Place& ThePlace() {
  static Place place = [] {
    Place made;
    made.root = FuzzPrivateDir() + "/tool";
    std::string work = made.root + "/work";
    made.package = work + "/pkg.dpk";
    made.out = work + "/out";
    made.src = work + "/src";
    for (const std::string& dir : {made.root, work, made.out, made.src}) mkdir(dir.c_str(), 0700);
    return made;
  }();
  return place;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Place& place = ThePlace();
  const uint8_t selector = data[0];
  const std::string command = kCommandNames[selector % 5];
  const bool withV = (selector / 5) % 2 == 1;
  const size_t pick = selector / 10;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const FuzzTable table = FuzzReadTable(bytes);
  const bool picked = pick < table.records.size();
  const std::string name = picked ? table.records[pick].name : "absent";
  const bool readableTable = HasHeader(bytes) && table.complete;
  // A rewrite reads every object it keeps: one that cannot be read fails it, unless the command
  // drops or replaces that object.
  ObjectList objects;
  std::vector<bool> readable;
  for (const FuzzRecord& record : table.records) {
    std::string object;
    readable.push_back(StorableName(record.name) && FuzzRecordBytes(bytes, record, &object));
    objects.emplace_back(record.name, object);
  }
  auto keptReadable = [&](size_t changed) {
    for (size_t i = 0; i < readable.size(); ++i) {
      if (i != changed && !readable[i]) return false;
    }
    return readableTable;
  };
  auto firstOf = [&](const std::string& wanted) {
    size_t i = 0;
    while (i < objects.size() && objects[i].first != wanted) ++i;
    return i;
  };

  FUZZ_CHECK(FuzzWriteFile(place.package, bytes));
  std::vector<std::string> args = {"qvpack"};
  if (withV) args.push_back("-v");
  args.push_back(command);
  args.push_back(place.package);
  std::string sourceName;
  if (command == "add") {
    sourceName = FileName(name) ? name : "added";
    FUZZ_CHECK(FuzzWriteFile(place.src + "/" + sourceName, kAddedBytes));
    args.push_back(place.src + "/" + sourceName);
  } else if (command == "remove") {
    args.push_back(name);
  } else if (command == "export") {
    args.push_back(place.out);
    args.push_back(name);
  } else if (command == "extract") {
    args.push_back(place.out);
  }

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  verbose = false;  // qvpack's flag outlives a call; a new command line starts without it
  const int status = QvpackMain(int(argv.size() - 1), argv.data());

  std::string after;
  FUZZ_CHECK(FuzzReadFile(place.package, &after));
  // What each command must do to the package and the output directory.
  bool expectSuccess = false;
  std::unordered_map<std::string, std::string> expectedFiles;
  ObjectList expectedObjects;
  if (command == "list") {
    expectSuccess = readableTable && std::all_of(table.records.begin(), table.records.end(),
                                                 [&](const FuzzRecord& record) {
                                                   std::string object;
                                                   return FuzzRecordBytes(bytes, record, &object);
                                                 });
  } else if (command == "add") {
    // A file named like an object replaces the first object of that name, else it is appended.
    size_t same = firstOf(sourceName);
    expectSuccess = keptReadable(same) && StorableName(sourceName);
    expectedObjects = objects;
    if (same < expectedObjects.size()) {
      expectedObjects[same].second = kAddedBytes;
    } else {
      expectedObjects.emplace_back(sourceName, kAddedBytes);
    }
  } else if (command == "remove") {
    // remove drops the first object of the name, which may come before the picked record.
    size_t first = firstOf(name);
    expectSuccess = picked && keptReadable(first);
    expectedObjects = objects;
    if (first < expectedObjects.size())
      expectedObjects.erase(expectedObjects.begin() + long(first));
  } else {
    // export writes the first record of the name asked for; extract the first record of every
    // name. Either writes what it can and fails when anything could not be written.
    expectSuccess = readableTable;
    std::unordered_set<std::string> seen;
    for (const FuzzRecord& record : table.records) {
      if (!seen.insert(record.name).second) continue;
      if (command == "export" && record.name != name) continue;
      std::string object;
      if (FileName(record.name) && FuzzRecordBytes(bytes, record, &object)) {
        expectedFiles[record.name] = object;
      } else {
        expectSuccess = false;
      }
    }
    if (command == "export" && !FuzzFindFirst(table, name)) expectSuccess = false;
  }

  FUZZ_CHECK((status == 0) == expectSuccess);
  if (status != 0 || command == "list" || command == "export" || command == "extract") {
    FUZZ_CHECK(after == bytes);
  } else {
    ObjectList written;
    FUZZ_CHECK(ReadWritten(after, &written));
    FUZZ_CHECK(written == expectedObjects);
  }

  std::set<std::string> tree;
  FuzzListTree(place.root, "", &tree);
  std::set<std::string> allowed = {"work/", "work/pkg.dpk", "work/out/", "work/src/"};
  if (!sourceName.empty()) allowed.insert("work/src/" + sourceName);
  for (const std::string& entry : tree) {
    if (allowed.count(entry)) continue;
    const std::string prefix = "work/out/";
    FUZZ_CHECK(entry.compare(0, prefix.size(), prefix) == 0);
    auto file = expectedFiles.find(entry.substr(prefix.size()));
    FUZZ_CHECK(file != expectedFiles.end());
    std::string content;
    FUZZ_CHECK(FuzzReadFile(place.root + "/" + entry, &content) && content == file->second);
  }
  // A successful export or extract wrote every object it was asked for.
  if (status == 0) {
    for (const auto& file : expectedFiles) FUZZ_CHECK(tree.count("work/out/" + file.first));
  }

  std::set<std::string> outputs;
  FuzzListTree(place.out, "", &outputs);
  RemoveTree(place.out, outputs);
  if (!sourceName.empty()) unlink((place.src + "/" + sourceName).c_str());
  return 0;
}
