// The player run from start to end as a program: its lines and exit statuses for each ending that
// the run can reach so far, in the Linux build and in the Windows build's log-file variant.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/package_bytes.h"
#include "support/player_run.h"

namespace {

const std::string kBanner = "Quorvel Engine v0.257\n";
const std::string kMinimalDemo = BackToBack({{"demo.xmlz", "x"}});

struct PackageSearchCase {
  const char* name;
  std::vector<std::string> files;   // written in this order, each holding kMinimalDemo
  std::vector<std::string> folders;
  int status;
  std::string out;
};

void PrintTo(const PackageSearchCase& c, std::ostream* os) { *os << c.name; }

class PackageSearch : public ::testing::TestWithParam<PackageSearchCase> {};

TEST_P(PackageSearch, FindsTheFirstEntryEndingInDpk) {
  const PackageSearchCase& c = GetParam();
  ScratchDir dir;
  for (const std::string& file : c.files) ASSERT_TRUE(WriteFileBytes(dir.File(file), kMinimalDemo));
  for (const std::string& folder : c.folders) ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0);
  ProgramResult run = RunPlayer(dir.path);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, kBanner + c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageSearch,
    ::testing::Values(
        PackageSearchCase{"EmptyDirectory", {}, {}, 1, "Sux... no dpk file.\n"},
        PackageSearchCase{"UpperCaseDoesNotMatch", {"demo.DPK", "dp"}, {}, 1, "Sux... no dpk file.\n"},
        PackageSearchCase{"WholeNameDpkMatches", {"dpk"}, {}, 0,
                          "Found dpk.\nStarting the demo.\nBye!\n"},
        PackageSearchCase{"AnyEndingInDpk", {"my.demo.dpk"}, {}, 0,
                          "Found my.demo.dpk.\nStarting the demo.\nBye!\n"},
        PackageSearchCase{"DirectoryCannotServeAsPackage", {}, {"folder.dpk"}, 1,
                          "Found folder.dpk.\nError: cannot open folder.dpk!\n"}),
    [](const ::testing::TestParamInfo<PackageSearchCase>& info) { return info.param.name; });

TEST(RunSequence, PackageWithoutDemoDocumentEndsWithStatus1) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), BackToBack({{"other", "x"}})));
  ProgramResult run = RunPlayer(dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kBanner + "Found demo.dpk.\nStarting the demo.\nEnd of object table reached!\n"
                               "Error: cannot open demo.xmlz!\n");
}

TEST(RunSequence, WindowsLogVariantWritesDemoLogWithCrLf) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), kMinimalDemo));
  ProgramResult run = RunPlayer(dir.path, {}, {}, /*windowsLogVariant=*/true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFileBytes(dir.File("demo.log")),
            "Quorvel Engine v0.257\r\nFound demo.dpk.\r\nStarting the demo.\r\nBye!\r\n");
  struct stat info;
  ASSERT_EQ(stat(dir.File("demo.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RunSequence, WindowsLogVariantInUnwritableDirectoryLogsNothing) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), kMinimalDemo));
  // A directory where "demo.log" exists as a directory cannot hold the log, even for root.
  ASSERT_EQ(mkdir(dir.File("demo.log").c_str(), 0755), 0);
  ProgramResult run = RunPlayer(dir.path, {}, {}, /*windowsLogVariant=*/true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

}  // namespace
