// The file-system steps under a capture's output: removal that takes entries and never what they
// lead to, creation and moves that never go through or over an entry, private directories, and
// steps that stay with the opened directory when its name changes.
#include "capture/output_folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/file_tree.h"
#include "support/run_program.h"

namespace {

using Tree = std::map<std::string, std::string>;

// `tree` without the entry `relative` and everything below it.
Tree Without(Tree tree, const std::string& relative) {
  for (auto it = tree.begin(); it != tree.end();) {
    const bool below = it->first == relative || it->first.rfind(relative + "/", 0) == 0;
    it = below ? tree.erase(it) : std::next(it);
  }
  return tree;
}

// The entries a case builds; each one made, or the case fails at once.
void File(const std::string& at, const std::string& bytes) {
  ASSERT_TRUE(WriteFileBytes(at, bytes)) << at;
}
void Dir(const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0) << at; }
void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}
void Pipe(const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0) << at; }

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A scratch directory holding `out`, the opened folder under test, and `outside`, a tree that no
// step in `out` may change: files at two levels and a directory.
class OutputFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(scratch.File("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(outside + "/notes.txt", "the user's notes"));
    ASSERT_TRUE(WriteFileBytes(outside + "/sub/deep.bin", std::string("\0\1\2deep", 7)));
    ASSERT_TRUE(WriteFileBytes(Out("keep"), "beside the entry"));
    std::string reason;
    ASSERT_TRUE(OutputFolderOpen(&folder, scratch.File("out"), &reason)) << reason;
  }
  void TearDown() override { OutputFolderClose(&folder); }
  std::string Out(const std::string& name) const { return scratch.File("out/" + name); }
  // A folder of its own for a row of a table, so a failing row shows its own entries only.
  void OpenRow(const std::string& name, OutputFolder* row) {
    Dir(Out(name));
    std::string reason;
    ASSERT_TRUE(OutputFolderOpen(row, Out(name), &reason)) << reason;
  }

  ScratchDir scratch;
  const std::string outside = scratch.File("outside");
  OutputFolder folder;
};

// Makes an entry at `at`; `outside` is the tree no step may change.
using MakeEntry = void (*)(const std::string& at, const std::string& outside);

TEST_F(OutputFolderTest, RemoveTakesEntriesNeverWhatTheyLeadTo) {
  struct Case {
    const char* name;
    MakeEntry make;
  };
  const Case cases[] = {
      {"a link to an outside directory",
       [](const std::string& at, const std::string& out) { Link(out, at); }},
      {"a link to an outside file",
       [](const std::string& at, const std::string& out) { Link(out + "/notes.txt", at); }},
      // Relative to the folder, so it leads to the scratch directory that holds everything.
      {"a relative link ..", [](const std::string& at, const std::string&) { Link("..", at); }},
      {"a dangling link",
       [](const std::string& at, const std::string& out) { Link(out + "/not-there", at); }},
      {"a file", [](const std::string& at, const std::string&) { File(at, "frame"); }},
      {"a tree with links at every level",
       [](const std::string& at, const std::string& out) {
         Dir(at);
         Dir(at + "/a");
         Dir(at + "/a/b");
         File(at + "/top.png", "top");
         File(at + "/a/b/leaf.png", "leaf");
         Link(out, at + "/to-outside");
         Link(out + "/sub", at + "/a/to-sub");
         Link(out + "/notes.txt", at + "/a/b/to-notes");
         Link("../../../..", at + "/a/b/to-scratch");
         Pipe(at + "/a/pipe");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("entry ") + c.name;
    c.make(Out(name), outside);
    const Tree before = FileTree(scratch.path);
    ASSERT_NE(before.count("out/" + name), 0u);

    EXPECT_TRUE(OutputFolderRemove(folder, name));
    EXPECT_EQ(OutputFolderEntryKind(folder, name), kOutputEntryNone);
    EXPECT_EQ(FileTree(scratch.path), Without(before, "out/" + name));
  }
}

TEST_F(OutputFolderTest, CreateNeverGoesThroughOrOverAnEntry) {
  struct Case {
    const char* name;
    MakeEntry make;
  };
  const Case cases[] = {
      {"a file", [](const std::string& at, const std::string&) { File(at, "earlier"); }},
      {"a link to an outside file",
       [](const std::string& at, const std::string& out) { Link(out + "/notes.txt", at); }},
      {"a dangling link to an outside path",
       [](const std::string& at, const std::string& out) { Link(out + "/not-there", at); }},
      {"a directory", [](const std::string& at, const std::string&) { Dir(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputFolder row;
    ASSERT_NO_FATAL_FAILURE(OpenRow(c.name, &row));
    c.make(Out(c.name) + "/frame.png", outside);
    const Tree rowBefore = FileTree(Out(c.name)), outsideBefore = FileTree(outside);

    std::string reason;
    FILE* file = OutputFolderCreate(row, "frame.png", &reason);
    EXPECT_EQ(file, nullptr);
    if (file) {
      // Written as a capture would, so whatever the creation went through shows it.
      fputs("written", file);
      fclose(file);
    } else {
      EXPECT_FALSE(reason.empty());
    }
    EXPECT_EQ(FileTree(Out(c.name)), rowBefore);
    EXPECT_EQ(FileTree(outside), outsideBefore);
    OutputFolderClose(&row);
  }

  std::string reason;
  FILE* file = OutputFolderCreate(folder, "fresh.png", &reason);
  ASSERT_NE(file, nullptr) << reason;
  const std::string bytes("\x89PNG\r\n\x1a\n\0frame", 13);
  EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(fclose(file), 0);
  EXPECT_EQ(ReadFileBytes(Out("fresh.png")), bytes);
}

// The mode stays 0700 whatever the umask: one that leaves every bit (where the directory must not
// be made wider) and one that takes the owner's bits (where it must still be usable).
TEST_F(OutputFolderTest, MakePrivateMakesAFreshDirectoryOfTheOwnerOnly) {
  struct Case {
    const char* name;
    mode_t umask;
  };
  const Case cases[] = {
      {"umask 000", 0},
      {"umask 777", 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mode_t saved = umask(c.umask);
    OutputFolder children[2];
    std::string names[2];
    std::string reason;
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(OutputFolderMakePrivate(folder, ".staging-", &children[i], &names[i], &reason))
          << reason;
    }
    umask(saved);
    EXPECT_NE(names[0], names[1]);
    for (int i = 0; i < 2; ++i) {
      const std::string& name = names[i];
      EXPECT_EQ(name.size(), 9u + 6u) << name;
      EXPECT_EQ(name.rfind(".staging-", 0), 0u) << name;
      for (size_t k = 9; k < name.size(); ++k)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(name[k]))) << name;
      struct stat made, opened;
      ASSERT_EQ(lstat(Out(name).c_str(), &made), 0) << name;
      EXPECT_TRUE(S_ISDIR(made.st_mode));
      EXPECT_EQ(made.st_mode & 07777, 0700u);
      EXPECT_EQ(made.st_uid, geteuid());
      ASSERT_EQ(fstat(children[i].fd, &opened), 0);
      EXPECT_EQ(opened.st_dev, made.st_dev);
      EXPECT_EQ(opened.st_ino, made.st_ino);
      OutputFolderClose(&children[i]);
    }
  }
}

// The folder's directory is renamed after the open and another directory is made at its old name,
// as anyone who can write beside the output could: every step still lands in the opened one.
TEST_F(OutputFolderTest, StepsStayInTheOpenedDirectoryWhenItIsRenamed) {
  ASSERT_EQ(rename(scratch.File("out").c_str(), scratch.File("moved").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.File("out").c_str(), 0755), 0);
  const auto moved = [&](const std::string& name) { return scratch.File("moved/" + name); };

  std::string reason;
  FILE* file = OutputFolderCreate(folder, "frame.png", &reason);
  ASSERT_NE(file, nullptr) << reason;
  fputs("frame", file);
  fclose(file);
  EXPECT_EQ(ReadFileBytes(moved("frame.png")), "frame");
  EXPECT_EQ(Sorted(OutputFolderNames(folder)), (std::vector<std::string>{"frame.png", "keep"}));

  EXPECT_TRUE(OutputFolderMove(folder, "frame.png", folder, "final.png", false, &reason)) << reason;
  EXPECT_EQ(OutputFolderEntryKind(folder, "final.png"), kOutputEntryFile);
  EXPECT_EQ(ReadFileBytes(moved("final.png")), "frame");

  OutputFolder child;
  std::string name;
  ASSERT_TRUE(OutputFolderMakePrivate(folder, ".staging-", &child, &name, &reason)) << reason;
  OutputFolderClose(&child);
  EXPECT_EQ(FileTree(moved(name)), Tree());

  EXPECT_TRUE(OutputFolderRemove(folder, "keep"));
  EXPECT_EQ(FileTree(scratch.File("moved")),
            (Tree{{"final.png", "file: frame"}, {name, "directory"}}));
  EXPECT_EQ(FileTree(scratch.File("out")), Tree());
}

void SourceFile(const std::string& at) { File(at, "staged frame"); }

void SourceDirectory(const std::string& at) {
  Dir(at);
  File(at + "/frame.png", "staged frame");
}

TEST_F(OutputFolderTest, MoveReplacesOnlyWhenAskedAndNeverADirectory) {
  struct Case {
    const char* name;
    void (*makeSource)(const std::string& at);
    MakeEntry makeTarget;
    bool replace;
    bool moves;
  };
  const MakeEntry file = [](const std::string& at, const std::string&) {
    File(at, "earlier frame");
  };
  const MakeEntry link = [](const std::string& at, const std::string& out) {
    Link(out + "/notes.txt", at);
  };
  const MakeEntry dangling = [](const std::string& at, const std::string& out) {
    Link(out + "/not-there", at);
  };
  const MakeEntry directory = [](const std::string& at, const std::string&) {
    Dir(at);
    File(at + "/inside.png", "inside");
  };
  const MakeEntry emptyDirectory = [](const std::string& at, const std::string&) { Dir(at); };
  const Case cases[] = {
      {"a file, kept", SourceFile, file, false, false},
      {"a link to an outside file, kept", SourceFile, link, false, false},
      {"a dangling link, kept", SourceFile, dangling, false, false},
      {"a directory, kept", SourceFile, directory, false, false},
      {"a file, replaced", SourceFile, file, true, true},
      {"a link to an outside file, replaced as a link", SourceFile, link, true, true},
      {"a dangling link, replaced as a link", SourceFile, dangling, true, true},
      // A directory at the target is never replaced, whatever is moved onto it.
      {"a directory, kept though replacing", SourceFile, directory, true, false},
      {"an empty directory, kept though replacing a directory", SourceDirectory, emptyDirectory,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputFolder row;
    ASSERT_NO_FATAL_FAILURE(OpenRow(c.name, &row));
    c.makeSource(Out(c.name) + "/staged");
    c.makeTarget(Out(c.name) + "/frame.png", outside);
    const Tree rowBefore = FileTree(Out(c.name)), outsideBefore = FileTree(outside);

    std::string reason;
    const bool moved = OutputFolderMove(row, "staged", row, "frame.png", c.replace, &reason);
    EXPECT_EQ(moved, c.moves) << reason;
    if (c.moves) {
      EXPECT_EQ(FileTree(Out(c.name)), (Tree{{"frame.png", "file: staged frame"}}));
    } else {
      EXPECT_FALSE(reason.empty());
      EXPECT_EQ(FileTree(Out(c.name)), rowBefore);
    }
    EXPECT_EQ(FileTree(outside), outsideBefore);
    OutputFolderClose(&row);
  }
}

// The directory output swaps a new frame in for an earlier one this way; the two names may hold
// different kinds of entry.
TEST_F(OutputFolderTest, ExchangeSwapsTwoNamesInOneStep) {
  OutputFolder staging;
  std::string name, reason;
  ASSERT_TRUE(OutputFolderMakePrivate(folder, ".staging-", &staging, &name, &reason)) << reason;
  ASSERT_TRUE(WriteFileBytes(Out(name + "/frame.png"), "new frame"));
  ASSERT_EQ(mkdir(Out("frame.png").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileBytes(Out("frame.png/inside"), "earlier"));

  EXPECT_EQ(OutputFolderExchange(staging, "frame.png", folder, "frame.png", &reason),
            kOutputExchanged)
      << reason;
  EXPECT_EQ(ReadFileBytes(Out("frame.png")), "new frame");
  EXPECT_EQ(FileTree(Out(name)),
            (Tree{{"frame.png", "directory"}, {"frame.png/inside", "file: earlier"}}));

  // A name with nothing at it is a failure with its reason, not a system without the swap, which
  // would send the caller to its two-step fallback.
  const Tree before = FileTree(scratch.path);
  reason.clear();
  EXPECT_EQ(OutputFolderExchange(staging, "missing.png", folder, "frame.png", &reason),
            kOutputExchangeFailed);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(FileTree(scratch.path), before);
  OutputFolderClose(&staging);
}

TEST_F(OutputFolderTest, MakeOpenMakesOneMissingLevelOnly) {
  struct Case {
    const char* name;
    const char* path;  // below the scratch directory
    MakeEntry make;    // what stands at the path; null for nothing
    bool opens;
    bool made;
    std::vector<std::string> names;  // in the opened folder
    int error;                       // the reason's error number; 0 where any reason will do
  };
  const Case cases[] = {
      {"nothing there", "fresh", nullptr, true, true, {}, 0},
      {"a directory",
       "earlier",
       [](const std::string& at, const std::string&) {
         Dir(at);
         File(at + "/frame.png", "earlier");
       },
       true,
       false,
       {"frame.png"},
       0},
      // Naming the output through a link is the user's choice.
      {"a link to a directory",
       "linked",
       [](const std::string& at, const std::string& out) { Link(out + "/sub", at); },
       true,
       false,
       {"deep.bin"},
       0},
      // The line that names the output says what stands there, not what the mkdir after met.
      {"a file",
       "file",
       [](const std::string& at, const std::string&) { File(at, "a file"); },
       false,
       false,
       {},
       ENOTDIR},
      {"a dangling link",
       "dangling",
       [](const std::string& at, const std::string& out) { Link(out + "/not-there", at); },
       false,
       false,
       {},
       0},
      {"two missing levels", "missing/output", nullptr, false, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.File(c.path);
    if (c.make) c.make(path, outside);
    const Tree before = FileTree(scratch.path);
    Tree expected = before;
    if (c.made) expected[std::string(c.path)] = "directory";

    OutputFolder opened;
    OutputFolderMade made;
    std::string reason;
    EXPECT_EQ(OutputFolderMakeOpen(&opened, path, &made, &reason), c.opens) << reason;
    EXPECT_EQ(OutputFolderMadeHolds(made), c.made);
    if (c.opens) {
      EXPECT_EQ(Sorted(OutputFolderNames(opened)), c.names);
    } else if (c.error) {
      EXPECT_EQ(reason, OutputErrorText(c.error));
    } else {
      EXPECT_FALSE(reason.empty());
    }
    EXPECT_EQ(FileTree(scratch.path), expected);
    OutputFolderClose(&opened);
    // Only what the open made goes: a directory or a link to one already there stays.
    OutputFolderMadeRemove(&made);
    EXPECT_FALSE(OutputFolderMadeHolds(made));
    EXPECT_EQ(FileTree(scratch.path), before);
  }
}

}  // namespace
