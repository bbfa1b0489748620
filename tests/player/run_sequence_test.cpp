// The player run from start to end as a program: its lines and exit statuses for each ending that
// the run can reach so far, in the Linux build and in the Windows build's log-file variant.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "support/coloured_demo.h"
#include "support/document_xml.h"
#include "support/launcher_driver.h"
#include "support/package_bytes.h"
#include "support/player_run.h"

namespace {

const std::string kBanner = "Quorvel Engine v0.257\n";

// The run's lines without the capability report (from the first line of 74 "=" to the second),
// which depends on the driver and has tests of its own.
std::string WithoutReport(const std::string& text) {
  const std::string rule(74, '=');
  size_t first = text.find(rule);
  if (first == std::string::npos) return text;
  size_t second = text.find(rule, first + rule.size());
  if (second == std::string::npos) return text;
  size_t end = text.find('\n', second);
  return text.substr(0, first) + (end == std::string::npos ? "" : text.substr(end + 1));
}
// The smallest package a run plays: a loading and a demo document of empty sections and one
// empty track each.
std::string MinimalDemo() {
  DocumentXml xml;
  xml.Section(13).children = {Xml("track")};
  std::string document = CompressedObjectBytes(DocumentXmlText(xml));
  return DocumentPackage({{"loading.xmlz", document}, {"demo.xmlz", document}});
}
const std::string kMinimalDemo = MinimalDemo();
// Its empty timeline ends playback at the first frame.
const std::string kPlayed = ZeroFrameBenchmarkLine() + "Bye!\n";

struct PackageSearchCase {
  const char* name;
  std::vector<std::string> files;  // written in this order, each holding kMinimalDemo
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
  EXPECT_EQ(WithoutReport(run.out), kBanner + c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageSearch,
    ::testing::Values(
        PackageSearchCase{"EmptyDirectory", {}, {}, 1, "Sux... no dpk file.\n"},
        PackageSearchCase{
            "UpperCaseDoesNotMatch", {"demo.DPK", "dp"}, {}, 1, "Sux... no dpk file.\n"},
        PackageSearchCase{
            "WholeNameDpkMatches", {"dpk"}, {}, 0, "Found dpk.\nStarting the demo.\n" + kPlayed},
        PackageSearchCase{"AnyEndingInDpk",
                          {"my.demo.dpk"},
                          {},
                          0,
                          "Found my.demo.dpk.\nStarting the demo.\n" + kPlayed},
        PackageSearchCase{"DirectoryCannotServeAsPackage",
                          {},
                          {"folder.dpk"},
                          1,
                          "Found folder.dpk.\nError: cannot open folder.dpk!\n"}),
    [](const ::testing::TestParamInfo<PackageSearchCase>& info) { return info.param.name; });

// Of two entries ending in "dpk" the first the directory listing returns is the package, whatever
// their names. The two differ so that the run shows which one it read: one holds the demo, the
// other no documents. The order is the file system's, so the test reads the listing itself.
TEST(RunSequence, OfTwoPackagesTheFirstListedIsRead) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("plays.dpk"), kMinimalDemo));
  ASSERT_TRUE(WriteFileBytes(dir.File("empty.dpk"), BackToBack({{"other", "x"}})));
  ASSERT_TRUE(WriteFileBytes(dir.File("notes.txt"), "x"));
  std::string first;
  DIR* listing = opendir(dir.path.c_str());
  ASSERT_NE(listing, nullptr);
  while (dirent* entry = readdir(listing)) {
    const size_t length = strlen(entry->d_name);
    if (length >= 3 && strcmp(entry->d_name + length - 3, "dpk") == 0) {
      first = entry->d_name;
      break;
    }
  }
  closedir(listing);
  ASSERT_FALSE(first.empty());
  ProgramResult run = RunPlayer(dir.path);
  const std::string found = "Found " + first + ".\nStarting the demo.\n";
  if (first == "plays.dpk") {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(WithoutReport(run.out), kBanner + found + kPlayed);
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(WithoutReport(run.out), kBanner + found +
                                          "End of object table reached!\n"
                                          "End of object table reached!\n"
                                          "Error: cannot open demo.xmlz!\n");
  }
}

// The loading document is released once the music has started and before the first frame of the
// demo is shown: its scene, curve, material and light pools, in that order, and none of its other
// pools. Without a loading document no pool is released then. The probe program is the player
// with these moments written among its lines; the demo document's four pools go at the end.
TEST(RunSequence, LoadingDocumentIsReleasedBetweenTheMusicAndTheFirstFrame) {
  DocumentXml demo = ColouredDemoXml(50, 0.0f, 0.0f, 1.0f);
  demo.Section(14).attributes = {{"file", "tune.xm"}};
  const std::string demoObject = CompressedObjectBytes(DocumentXmlText(demo));
  const std::vector<std::string> released = {"[probe] destroy scenes", "[probe] destroy curves",
                                             "[probe] destroy materials", "[probe] destroy lights"};
  struct Case {
    const char* name;
    bool loadingDocument;
    std::vector<std::string> betweenMusicAndFrame;
  };
  const Case cases[] = {
      {"with a loading document", true, released},
      {"without a loading document", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    PackageObjects objects = {{"demo.xmlz", demoObject}};
    if (c.loadingDocument)
      objects.insert(objects.begin(), {"loading.xmlz", ColouredDemoObject(100, 1, 0, 0)});
    ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), DocumentPackage(objects)));
    ASSERT_TRUE(WriteFileBytes(dir.File("tune.xm"), ReadFileBytes(std::string(QV_SOURCE_DIR) +
                                                                  "/tests/data/music/tune.xm")));
    ProgramResult run =
        RunPastLauncher(QV_RUN_RELEASE_PROBE_EXE, {}, dir.path, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The probe's lines from the start of the music on, and the player's last line; destroying
    // a pool that was never made (null) does nothing and is left out.
    std::vector<std::string> lines;
    std::istringstream out(run.out);
    bool music = false;
    for (std::string line; std::getline(out, line);) {
      music = music || line == "[probe] music";
      if (line == "[probe] destroy none") continue;
      if (music && (line.rfind("[probe] ", 0) == 0 || line == "Bye!")) lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty()) << run.out;
    const size_t firstShown =
        std::find(lines.begin(), lines.end(), "[probe] shown") - lines.begin();
    ASSERT_LT(firstShown, lines.size()) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + firstShown),
              c.betweenMusicAndFrame);
    // After the last frame: "Bye!", then the demo document's four pools.
    std::vector<std::string> end = {"Bye!"};
    end.insert(end.end(), released.begin(), released.end());
    ASSERT_GE(lines.size(), end.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - end.size(), lines.end()), end);
  }
}

TEST(RunSequence, PackageWithoutDemoDocumentEndsWithStatus1) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), BackToBack({{"other", "x"}})));
  ProgramResult run = RunPlayer(dir.path);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(WithoutReport(run.out),
            kBanner +
                "Found demo.dpk.\nStarting the demo.\nEnd of object table reached!\n"
                "End of object table reached!\n"
                "Error: cannot open demo.xmlz!\n");
}

TEST(RunSequence, WindowsLogVariantWritesDemoLogWithCrLf) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), kMinimalDemo));
  ProgramResult run = RunPlayer(dir.path, {}, {}, /*windowsLogVariant=*/true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  std::string log = ReadFileBytes(dir.File("demo.log"));
  EXPECT_EQ(WithoutReport(log),
            "Quorvel Engine v0.257\r\nFound demo.dpk.\r\nStarting the demo.\r\n" +
                kPlayed.substr(0, kPlayed.find('\n')) + "\r\nBye!\r\n");
  // Every line, the report's included, ends with CR LF.
  size_t lineFeeds = 0, crLfs = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i] != '\n') continue;
    ++lineFeeds;
    if (i > 0 && log[i - 1] == '\r') ++crLfs;
  }
  EXPECT_EQ(lineFeeds, crLfs);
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
