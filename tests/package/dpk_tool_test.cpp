// Name lists, package writing, rebuilding, exporting and extracting. Expected package bytes are
// laid out here by hand; failures must leave every output as it was.
#include "package/dpk_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/package_bytes.h"
#include "support/run_program.h"

namespace {

// A strdup copy in the form the tests hand strings to list entries; the tests never free these
// themselves and leave that to the list's free functions.
char* Text(const std::string& text) { return strdup(text.c_str()); }

// A list of names, all with the same source directory (null: from the package).
DpkListNode* MakeList(const std::vector<std::string>& names, const char* sourceDir) {
  DpkListNode* list = DpkListNew();
  // Each entry gets its own copy of sourceDir, so no two nodes share a string.
  for (const std::string& name : names)
    DpkListAppend(list, Text(name), sourceDir ? Text(sourceDir) : nullptr);
  return list;
}

// Collects names up to the first node with a null name, then checks that node is a bare end marker
// with no source directory and no successor. An empty list is that marker alone.
std::vector<std::string> Names(const DpkListNode* list) {
  std::vector<std::string> names;
  for (; list->name; list = list->next) names.push_back(list->name);
  EXPECT_EQ(list->sourceDir, nullptr);
  EXPECT_EQ(list->next, nullptr);
  return names;
}

// Permission bits only; 0 when stat fails, which no expected mode equals.
unsigned Mode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Sorted so comparisons do not depend on the order in which the file system lists entries.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `action` with standard output captured and returns what it printed.
std::string Printed(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// Appending walks to the end from whichever node it is given: c, appended to the head after b,
// still lands after b, and d lands after c. DpkListFree accepts null.
TEST(DpkListTest, AppendGoesToTheEndFromAnyNode) {
  DpkListNode* list = DpkListNew();
  DpkListNode* end = DpkListAppend(list, Text("a"), nullptr);
  end = DpkListAppend(end, Text("b"), Text("dir/"));
  DpkListAppend(list, Text("c"), nullptr);
  DpkListAppend(end, Text("d"), nullptr);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_STREQ(list->next->sourceDir, "dir/");
  DpkListFree(list);
  DpkListFree(nullptr);
}

// An index in range drops that entry and prints nothing. An index past the end, a negative index,
// or any index on an empty list prints the error and returns the same list unchanged.
TEST(DpkListTest, RemoveUnlinksOneEntry) {
  struct Case {
    const char* label;
    std::vector<std::string> before;
    int index;
    std::vector<std::string> after;
    bool error;
  } cases[] = {
      {"first of three", {"a", "b", "c"}, 0, {"b", "c"}, false},
      {"middle", {"a", "b", "c"}, 1, {"a", "c"}, false},
      {"last", {"a", "b", "c"}, 2, {"a", "b"}, false},
      {"only entry", {"a"}, 0, {}, false},
      {"one past the end", {"a", "b"}, 2, {"a", "b"}, true},
      {"far past the end", {"a", "b"}, 50, {"a", "b"}, true},
      {"negative", {"a", "b"}, -1, {"a", "b"}, true},
      {"empty list", {}, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DpkListNode* list = MakeList(c.before, "src/");
    DpkListNode* result = nullptr;
    // The returned pointer is the list to use from here on; it is the one freed below.
    std::string out = Printed([&] { result = DpkListRemove(list, c.index); });
    EXPECT_EQ(out, c.error ? "Error: index not found!\n" : "");
    EXPECT_EQ(Names(result), c.after);
    if (c.error) {
      EXPECT_EQ(result, list);
    }
    DpkListFree(result);
  }
}

// Clearing empties the list in place: the head becomes the end marker, a second clear is harmless,
// and the head takes appends as a fresh list.
TEST(DpkListTest, ClearLeavesTheFirstNodeAsAnEmptyList) {
  DpkListNode* list = MakeList({"a", "b", "c"}, "src/");
  DpkListClear(list);
  EXPECT_EQ(Names(list), std::vector<std::string>{});
  DpkListClear(list);
  EXPECT_EQ(Names(list), std::vector<std::string>{});
  DpkListAppend(list, Text("again"), nullptr);
  EXPECT_EQ(Names(list), std::vector<std::string>{"again"});
  DpkListFree(list);
}

class DpkToolTest : public testing::Test {
 protected:
  // Three source files: five bytes, none at all, and text with a CR LF, so any line-end
  // translation would show up. Both directory strings end in a slash because the directory text is
  // glued straight to the name.
  void SetUp() override {
    source = dir.File("src") + "/";
    std::filesystem::create_directory(source);
    WriteFileBytes(source + "five", "12345");
    WriteFileBytes(source + "none", "");
    WriteFileBytes(source + "text", "line one\r\nline two\n");
    out = dir.File("out") + "/";
    std::filesystem::create_directory(out);
  }
  FILE* Open(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    return file;
  }
  ScratchDir dir;
  std::string source;
  std::string out;
};

// An empty list still makes a package: the 3-byte header and the 32 zero bytes of the terminator,
// created with mode 0600.
TEST_F(DpkToolTest, EmptyListWritesHeaderAndTerminatorOnly) {
  DpkListNode* list = DpkListNew();
  std::string path = dir.File("empty.dpk");
  EXPECT_TRUE(DpkWrite(list, path.c_str(), nullptr));
  EXPECT_EQ(ReadFileBytes(path), std::string("DP\x01", 3) + std::string(32, '\0'));
  EXPECT_EQ(Mode(path), 0600u);
  DpkListFree(list);
}

TEST_F(DpkToolTest, WriteLaysObjectsBackToBack) {
  DpkListNode* list = MakeList({"five", "none"}, source.c_str());
  std::string path = dir.File("two.dpk");
  std::string printed = Printed([&] { EXPECT_TRUE(DpkWrite(list, path.c_str(), nullptr)); });
  EXPECT_EQ(printed, "");
  // Data starts after the header, two 40-byte records and the terminator: 3 + 80 + 32 = 115. five
  // covers 115..119; the empty none gets first 120 and last 119, one less than first.
  std::string expected = std::string("DP\x01", 3) + Record("five", 115, 119) +
                         Record("none", 120, 119) + std::string(32, '\0') + "12345";
  EXPECT_EQ(ReadFileBytes(path), expected);
  EXPECT_EQ(Mode(path), 0600u);
  DpkListFree(list);
}

// Entries with a null source directory come from the open package and the others from files; the
// output keeps list order whatever each object's origin.
TEST_F(DpkToolTest, WriteTakesObjectsFromFilesAndFromAPackage) {
  std::string first = dir.File("first.dpk");
  WriteFileBytes(first, BackToBack({{"old", "from the package"}, {"zero", ""}}));
  FILE* package = Open(first);
  DpkListNode* list = MakeList({"zero"}, nullptr);
  DpkListAppend(list, Text("text"), Text(source));
  DpkListAppend(list, Text("old"), nullptr);
  std::string second = dir.File("second.dpk");
  EXPECT_TRUE(DpkWrite(list, second.c_str(), package));
  EXPECT_EQ(
      ReadFileBytes(second),
      BackToBack({{"zero", ""}, {"text", "line one\r\nline two\n"}, {"old", "from the package"}}));
  fclose(package);
  DpkListFree(list);
}

// The package is rebuilt over its own path while the stream read from it is still open: b (index
// 1) is dropped, five is appended from a file, and a second copy of a is taken from the package.
TEST_F(DpkToolTest, RebuildInPlaceKeepsTheObjectsInListOrder) {
  std::string path = dir.File("demo.dpk");
  WriteFileBytes(path, BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
  FILE* package = Open(path);
  DpkListNode* list = DpkReadTable(package);
  list = DpkListRemove(list, 1);
  DpkListAppend(list, Text("five"), Text(source));
  DpkListAppend(list, Text("a"), nullptr);
  std::string printed = Printed([&] { EXPECT_TRUE(DpkRebuild(list, path.c_str(), package)); });
  EXPECT_EQ(printed,
            "count = 3\nNAME: a\nNAME: c\nNAME: a\n"
            "size=5\nsize=5\nsize of the file: 5\nsize=5\n");
  fclose(package);
  EXPECT_EQ(ReadFileBytes(path),
            BackToBack({{"a", "alpha"}, {"c", "gamma"}, {"five", "12345"}, {"a", "alpha"}}));
  // Only the rebuilt package is there; no temporary file is left beside it.
  EXPECT_EQ(DirectoryEntries(dir.path), (std::vector<std::string>{"demo.dpk", "out", "src"}));
  DpkListFree(list);
}

// Entries read from the table are carried by their own records: objects sharing a name keep their
// bytes through a rebuild, and extraction writes the first of them, the one readers find.
TEST_F(DpkToolTest, TableEntriesKeepTheirOwnRecords) {
  std::string path = dir.File("twins.dpk");
  PackageObjects twins = {{"a", "FIRST"}, {"a", "SECOND!"}, {"b", "beta"}};
  WriteFileBytes(path, BackToBack(twins));
  FILE* package = Open(path);
  DpkListNode* list = DpkReadTable(package);
  Printed([&] { EXPECT_TRUE(DpkRebuild(list, path.c_str(), package)); });
  fclose(package);
  DpkListFree(list);
  EXPECT_EQ(ReadFileBytes(path), BackToBack(twins));

  package = Open(path);
  bool ok = false;
  std::string printed = Printed([&] { ok = DpkExtractAll(package, out.c_str()); });
  fclose(package);
  EXPECT_TRUE(ok);
  // One file per name: the second a does not overwrite the first.
  EXPECT_EQ(DirectoryEntries(out), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ReadFileBytes(out + "a"), "FIRST");
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

// Every way a list can be unfit for a package, for both writers, over an existing output: the
// output keeps its bytes and no temporary file is left beside it.
TEST_F(DpkToolTest, FailedWritesLeaveTheOutputAsItWas) {
  std::string packagePath = dir.File("source.dpk");
  std::string original = BackToBack({{"kept", "old bytes"}});
  std::filesystem::create_directory(source + "adir");
  struct Case {
    const char* label;
    std::vector<std::string> names;
    const char* sourceDir;
    bool withPackage;
  } cases[] = {
      {"32-byte name", {"kept", std::string(32, 'n')}, nullptr, true},
      {"empty name", {""}, nullptr, true},
      {"missing source file", {"five", "absent"}, "src/", false},
      {"source is a directory", {"five", "adir"}, "src/", false},
      {"object missing from the package", {"kept", "absent"}, nullptr, true},
      {"package object without a package", {"kept"}, nullptr, false},
  };
  for (const Case& c : cases) {
    for (bool rebuild : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (rebuild ? " (rebuild in place)" : " (write)"));
      // The output is reset before each run, and every case runs through both DpkWrite and
      // DpkRebuild.
      WriteFileBytes(packagePath, original);
      // Without a stream, entries that have no source directory have nowhere to come from, as in
      // the last case.
      FILE* package = c.withPackage ? Open(packagePath) : nullptr;
      // The case's directory is resolved inside the scratch directory and keeps its trailing
      // slash.
      std::string sourceDir = c.sourceDir ? dir.File(c.sourceDir) : "";
      DpkListNode* list = MakeList(c.names, c.sourceDir ? sourceDir.c_str() : nullptr);
      bool ok = true;
      std::string printed = Printed([&] {
        ok = rebuild ? DpkRebuild(list, packagePath.c_str(), package)
                     : DpkWrite(list, packagePath.c_str(), package);
      });
      EXPECT_FALSE(ok);
      EXPECT_NE(printed, "");
      EXPECT_EQ(ReadFileBytes(packagePath), original);
      // The directory holds just what it held before, with no new or temporary file.
      EXPECT_EQ(DirectoryEntries(dir.path), (std::vector<std::string>{"out", "source.dpk", "src"}));
      if (package) fclose(package);
      DpkListFree(list);
    }
  }
}

// The error names the output path, and the missing directory is not created.
TEST_F(DpkToolTest, FailedWriteIntoAMissingDirectoryCreatesNothing) {
  DpkListNode* list = MakeList({"five"}, source.c_str());
  std::string path = dir.File("nowhere/p.dpk");
  std::string printed = Printed([&] { EXPECT_FALSE(DpkWrite(list, path.c_str(), nullptr)); });
  EXPECT_NE(printed.find(path), std::string::npos) << printed;
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
  DpkListFree(list);
}

TEST_F(DpkToolTest, ReadTableGivesNamesInTableOrder) {
  std::string path = dir.File("p.dpk");
  std::string full(32, 'F');  // a name field with no zero in it
  WriteFileBytes(path, BackToBack({{"b", "1"}, {"a", "2"}, {"b", "3"}, {full, "4"}}));
  FILE* package = Open(path);
  bool complete = false;
  // complete reports that the scan reached the terminator. Names come back in table order with
  // duplicates kept, and a name field that fills all 32 bytes is read as 32 characters.
  DpkListNode* list = DpkReadTable(package, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "a", "b", full}));
  // Entries read from a table carry no source directory, the mark of an object taken from the
  // package.
  for (DpkListNode* node = list; node->name; node = node->next) EXPECT_EQ(node->sourceDir, nullptr);
  DpkListFree(list);
  fclose(package);
}

// 4096 empty objects, so only the length of the table is at stake, and every name must come back.
TEST_F(DpkToolTest, ReadTableReadsLongTablesWhole) {
  std::vector<std::pair<std::string, std::string>> objects;
  std::vector<std::string> names;
  for (int i = 0; i < 4096; ++i) {
    names.push_back("object" + std::to_string(i));
    objects.push_back({names.back(), ""});
  }
  std::string path = dir.File("long.dpk");
  WriteFileBytes(path, BackToBack(objects));
  FILE* package = Open(path);
  bool complete = false;
  DpkListNode* list = DpkReadTable(package, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(Names(list), names);
  DpkListFree(list);
  fclose(package);
}

TEST_F(DpkToolTest, ReadTableStopsAtACut) {
  std::string path = dir.File("cut.dpk");
  // 3 + 80 + 20 ends 20 bytes into the third record's name field.
  WriteFileBytes(path, BackToBack({{"a", "1"}, {"b", "2"}, {"c", "3"}}).substr(0, 3 + 80 + 20));
  FILE* package = Open(path);
  bool complete = true;
  DpkListNode* list = nullptr;
  // A cut table prints one error line, clears complete, and still gives the records that were read
  // whole before the cut.
  EXPECT_EQ(Printed([&] { list = DpkReadTable(package, &complete); }), "unexpected error\n");
  EXPECT_FALSE(complete);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b"}));
  DpkListFree(list);
  fclose(package);
}

// Round trip: written from files, read back as a table in the same order, and extracted byte for
// byte with mode 0600.
TEST_F(DpkToolTest, WrittenPackageReadsBackByteForByte) {
  DpkListNode* list = MakeList({"text", "five", "none"}, source.c_str());
  std::string path = dir.File("p.dpk");
  ASSERT_TRUE(DpkWrite(list, path.c_str(), nullptr));
  DpkListFree(list);
  FILE* package = Open(path);
  list = DpkReadTable(package);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"text", "five", "none"}));
  DpkListFree(list);
  EXPECT_TRUE(DpkExtractAll(package, out.c_str()));
  fclose(package);
  EXPECT_EQ(DirectoryEntries(out), (std::vector<std::string>{"five", "none", "text"}));
  for (const char* name : {"text", "five", "none"}) {
    EXPECT_EQ(ReadFileBytes(out + name), ReadFileBytes(source + name)) << name;
    EXPECT_EQ(Mode(out + name), 0600u) << name;
  }
}

// Names with a slash or backslash, and the names . and .., are refused with one quoted line each.
// The other objects are still written, and the call returns false.
TEST_F(DpkToolTest, ExtractAllRefusesNamesThatLeaveTheDirectory) {
  std::string path = dir.File("evil.dpk");
  WriteFileBytes(path, BackToBack({{"ok1", "one"},
                                   {"../escape", "x"},
                                   {"a/b", "x"},
                                   {"a\\b", "x"},
                                   {".", "x"},
                                   {"..", "x"},
                                   {"ok2", "two"}}));
  FILE* package = Open(path);
  bool ok = true;
  std::string printed = Printed([&] { ok = DpkExtractAll(package, out.c_str()); });
  fclose(package);
  EXPECT_FALSE(ok);
  EXPECT_EQ(DirectoryEntries(out), (std::vector<std::string>{"ok1", "ok2"}));
  EXPECT_EQ(ReadFileBytes(out + "ok1"), "one");
  EXPECT_EQ(ReadFileBytes(out + "ok2"), "two");
  // Nothing lands beside the output directory.
  EXPECT_FALSE(std::filesystem::exists(dir.File("escape")));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 5) << printed;
  for (const char* name : {"\"../escape\"", "\"a/b\"", "\"a\\b\"", "\".\"", "\"..\""}) {
    EXPECT_NE(printed.find(name), std::string::npos) << name;
  }
}

// Listed entries are written in turn: mesh and demo.xmlz from the package, five from its source
// file. ../mesh is refused and absent is reported, but neither stops the rest, and the call
// returns false.
TEST_F(DpkToolTest, ExportWritesListedObjectsAndGoesOnPastFailures) {
  std::string path = dir.File("p.dpk");
  WriteFileBytes(path, BackToBack({{"demo.xmlz", "demo"}, {"mesh", "vertices"}}));
  FILE* package = Open(path);
  DpkListNode* list = MakeList({"mesh", "../mesh", "absent"}, nullptr);
  DpkListAppend(list, Text("five"), Text(source));
  DpkListAppend(list, Text("demo.xmlz"), nullptr);
  bool ok = true;
  std::string printed = Printed([&] { ok = DpkExport(list, package, out.c_str()); });
  EXPECT_FALSE(ok);
  EXPECT_NE(printed.find("../mesh"), std::string::npos) << printed;
  EXPECT_NE(printed.find("absent"), std::string::npos) << printed;
  EXPECT_EQ(DirectoryEntries(out), (std::vector<std::string>{"demo.xmlz", "five", "mesh"}));
  EXPECT_EQ(ReadFileBytes(out + "mesh"), "vertices");
  EXPECT_EQ(ReadFileBytes(out + "five"), "12345");
  EXPECT_EQ(ReadFileBytes(out + "demo.xmlz"), "demo");
  DpkListFree(list);

  // The directory text is glued to the name as it stands.
  list = MakeList({"demo.xmlz"}, nullptr);
  EXPECT_TRUE(DpkExport(list, package, dir.File("out").c_str()));
  // out without its slash plus demo.xmlz gives a file beside the out directory.
  EXPECT_EQ(ReadFileBytes(dir.File("outdemo.xmlz")), "demo");
  DpkListFree(list);
  fclose(package);
}

}  // namespace
