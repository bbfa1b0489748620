// The player run from start to end as a program: its lines and exit statuses for each ending that
// the run can reach, in the Linux build and in the Windows build's log-file variant.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/launcher_driver.h"
#include "support/run_program.h"

namespace {

const char kBanner[] = "Quorvel Engine v0.257\n";

TEST(RunSequence, EmptyDirectoryHasNoPackage) {
  ScratchDir dir;
  ProgramResult run = RunPastLauncher(QV_PLAYER_EXE, {}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string(kBanner) + "Sux... no dpk file.\n");
}

TEST(RunSequence, WindowsLogVariantWritesDemoLogWithCrLf) {
  ScratchDir dir;
  ProgramResult run = RunPastLauncher(QV_PLAYER_WINLOG_EXE, {}, dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFileBytes(dir.File("demo.log")), "Quorvel Engine v0.257\r\nSux... no dpk file.\r\n");
  struct stat info;
  ASSERT_EQ(stat(dir.File("demo.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
