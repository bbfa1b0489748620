// Files that appear whole under their name: the hidden temporary names, the replacement of an
// existing file, and the directory operations of a directory output.
#include "capture/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/run_program.h"

namespace {

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

TEST(OutputFileTest, TempNameIsHiddenBesideTheFile) {
  struct Case {
    const char* path;
    const char* temp;
  };
  const Case cases[] = {
      {"out.png", ".out.png.partial"},
      {"frames/frame-000001.png", "frames/.frame-000001.png.partial"},
      {"/tmp/a.b/video.mp4", "/tmp/a.b/.video.mp4.partial"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputTempPath(c.path, ".partial"), c.temp) << c.path;
}

// A name so long that the hidden name would pass the 255 bytes a file name may have: the hidden
// name is cut to fit, and the hash of the whole name keeps two such names apart.
TEST(OutputFileTest, TempNameOfALongNameFitsAndStaysItsOwn) {
  const std::string a = std::string(250, 'n') + ".mp4";
  const std::string b = std::string(250, 'n') + ".mkv";
  const std::string hiddenA = OutputTempPath("dir/" + a, ".video.partial");
  const std::string hiddenB = OutputTempPath("dir/" + b, ".video.partial");
  EXPECT_EQ(hiddenA.size(), 4u + 255u) << hiddenA;
  EXPECT_EQ(hiddenA.rfind("dir/.nnn", 0), 0u) << hiddenA;
  EXPECT_EQ(hiddenA.substr(hiddenA.size() - 14), ".video.partial") << hiddenA;
  EXPECT_NE(hiddenA, hiddenB);
  const std::string fits = std::string(240, 'n');
  EXPECT_EQ(OutputTempPath(fits, ".partial"), "." + fits + ".partial");
}

TEST(OutputFileTest, CommitReplacesTheFileAndLeavesNoTemporary) {
  ScratchDir dir;
  const std::string path = dir.File("out.png");
  ASSERT_TRUE(WriteFileBytes(path, "old contents, longer than the new"));
  OutputFile file;
  std::string error;
  ASSERT_TRUE(OutputFileOpen(&file, path, &error)) << error;
  EXPECT_TRUE(Exists(dir.File(".out.png.partial")));
  EXPECT_EQ(ReadFileBytes(path), "old contents, longer than the new") << "untouched until commit";
  ASSERT_TRUE(OutputFileWrite(&file, "new", 3, &error)) << error;
  ASSERT_TRUE(OutputFileCommit(&file, &error)) << error;
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_FALSE(Exists(dir.File(".out.png.partial")));
}

TEST(OutputFileTest, DiscardLeavesTheOldFile) {
  ScratchDir dir;
  const std::string path = dir.File("out.png");
  ASSERT_TRUE(WriteFileBytes(path, "old"));
  OutputFile file;
  std::string error;
  ASSERT_TRUE(OutputFileOpen(&file, path, &error)) << error;
  ASSERT_TRUE(OutputFileWrite(&file, "new", 3, &error)) << error;
  OutputFileDiscard(&file);
  EXPECT_EQ(ReadFileBytes(path), "old");
  EXPECT_FALSE(Exists(dir.File(".out.png.partial")));
}

TEST(OutputFileTest, OpenUnderARegularFileNamesTheFile) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("plain"), "x"));
  OutputFile file;
  std::string error;
  EXPECT_FALSE(OutputFileOpen(&file, dir.File("plain/out.png"), &error));
  EXPECT_EQ(error, "cannot write " + dir.File("plain/out.png") + ": Not a directory");
}

TEST(OutputFileTest, DirMakeMakesOneLevelAndSaysWhetherItDid) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("plain"), "x"));
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    bool made;
  };
  const Case cases[] = {
      {"missing", dir.File("new"), true, true},
      {"there already", dir.path, true, false},
      {"parent missing", dir.File("none/new"), false, false},
      {"a regular file", dir.File("plain"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool made = !c.made;
    std::string error;
    EXPECT_EQ(OutputDirMake(c.path, &made, &error), c.ok);
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(error.empty(), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
  }
  ASSERT_TRUE(WriteFileBytes(dir.File("new/kept"), "x"));
  OutputDirRemoveIfEmpty(dir.File("new"));
  EXPECT_TRUE(Exists(dir.File("new/kept"))) << "a directory with content stays";
  remove(dir.File("new/kept").c_str());
  OutputDirRemoveIfEmpty(dir.File("new"));
  EXPECT_FALSE(Exists(dir.File("new")));
}

}  // namespace
