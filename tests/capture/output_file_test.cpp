// A file of a capture's output as it is written: the hidden names beside an output, and the lines
// that name a file by the output's name whatever folder it is written in.
#include "capture/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "support/run_program.h"

namespace {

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

// The file is written in a staging folder, but every line names it as the user knows it: where it
// cannot be created, and where the disk refuses its bytes (here the largest file the system lets
// the process write, as on a full disk), at the write or only at the close.
TEST(OutputFileTest, FailuresNameTheOutputsFile) {
  ScratchDir dir;
  OutputFolder folder;
  std::string reason;
  ASSERT_TRUE(OutputFolderOpen(&folder, dir.path, &reason)) << reason;
  const std::string shown = "out/frame-000003.png";

  ASSERT_TRUE(WriteFileBytes(dir.File("taken"), "someone's"));
  OutputFile file;
  std::string error;
  EXPECT_FALSE(OutputFileOpen(&file, folder, "taken", shown, &error));
  EXPECT_EQ(error, "cannot write " + shown + ": File exists");
  EXPECT_EQ(ReadFileBytes(dir.File("taken")), "someone's");

  ASSERT_TRUE(OutputFileOpen(&file, folder, "frame", shown, &error)) << error;
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string bytes(600, 'x');
  bool ok = OutputFileWrite(&file, bytes.data(), bytes.size(), &error) &&
            OutputFileWrite(&file, bytes.data(), bytes.size(), &error);
  ok = OutputFileClose(&file, &error) && ok;
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot write " + shown + ": File too large");
  OutputFolderClose(&folder);
}

}  // namespace
