// A directory output's open, commit and discard: the directory an open made goes again only where
// it was made and while it is still that directory, and a commit whose undo cannot finish keeps the
// earlier capture's files that only its staging directory still holds. Also the names the outputs
// keep for themselves, a directory's and a picture's or video's side by side, as the command line
// asks both.
#include "capture/output_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture/output_single_file.h"
#include "support/file_tree.h"
#include "support/run_program.h"

namespace {

// Renames this program makes before they fail; negative: none fails.
int gRenamesBeforeFailure = -1;

// Whether the next rename goes through, counting it.
bool RenameAllowed() {
  if (gRenamesBeforeFailure < 0) return true;
  if (gRenamesBeforeFailure == 0) return false;
  --gRenamesBeforeFailure;
  return true;
}

}  // namespace

// The capture library is linked into this program statically, so its renames come here: a test can
// make every rename fail from a chosen one on, as a file system that turns read-only or a failing
// disk would in the middle of a commit.
extern "C" int renameat2(int fromDirFd, const char* from, int toDirFd, const char* to,
                         unsigned int flags) noexcept {
  if (!RenameAllowed()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fromDirFd, from, toDirFd, to, flags));
}

extern "C" int renameat(int fromDirFd, const char* from, int toDirFd, const char* to) noexcept {
  return renameat2(fromDirFd, from, toDirFd, to, 0);
}

namespace {

using Tree = std::map<std::string, std::string>;

// Lets `count` renames through, then fails every one until the end of the scope.
struct RenamesFailAfter {
  explicit RenamesFailAfter(int count) { gRenamesBeforeFailure = count; }
  ~RenamesFailAfter() { gRenamesBeforeFailure = -1; }
};

void File(const std::string& at, const std::string& bytes) {
  ASSERT_TRUE(WriteFileBytes(at, bytes)) << at;
}
void Dir(const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0) << at; }
void Link(const std::string& target, const std::string& at) {
  ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
}
void Move(const std::string& from, const std::string& to) {
  ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from;
}

std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& head) {
  std::vector<std::string> names;
  for (const auto& [path, what] : FileTree(dir)) {
    if (path.rfind(head, 0) == 0 && path.find('/') == std::string::npos) names.push_back(path);
  }
  return names;
}

// The output is scratch/parent/out. Each row builds what stands before the open, acts on the
// scratch directory while the capture runs, and gives the scratch tree the discard leaves.
TEST(OutputDirectoryTest, DiscardRemovesOnlyTheDirectoryTheOpenMadeWhereItMadeIt) {
  using Step = void (*)(const std::string& scratch);
  struct Case {
    const char* name;
    Step before;  // null: nothing at scratch/parent/out
    Step during;  // null: nothing happens
    Tree after;
  };
  const Case cases[] = {
      {"made and untouched: it goes", nullptr, nullptr, {{"parent", "directory"}}},
      {"made, renamed away, another's empty directory at its name: both stay",
       nullptr,
       [](const std::string& s) {
         Move(s + "/parent/out", s + "/parent/moved");
         Dir(s + "/parent/out");
       },
       {{"parent", "directory"}, {"parent/moved", "directory"}, {"parent/out", "directory"}}},
      // The one made is still in the parent it was made in, as it was made: that one goes, and
      // the directory of its name in the tree the link leads to stays.
      {"made, its parent swapped for a link to a tree with an empty directory of its name",
       nullptr,
       [](const std::string& s) {
         Dir(s + "/other");
         Dir(s + "/other/out");
         Move(s + "/parent", s + "/parent-moved");
         Link(s + "/other", s + "/parent");
       },
       {{"other", "directory"},
        {"other/out", "directory"},
        {"parent", "link to "},
        {"parent-moved", "directory"}}},
      {"made, a file put in it meanwhile: it stays",
       nullptr,
       [](const std::string& s) { File(s + "/parent/out/notes.txt", "someone's"); },
       {{"parent", "directory"},
        {"parent/out", "directory"},
        {"parent/out/notes.txt", "file: someone's"}}},
      // Naming an existing directory, or a link to one, as the output is the user's choice: it
      // was not made, so it is never removed.
      {"an empty directory there before: it stays",
       [](const std::string& s) { Dir(s + "/parent/out"); },
       nullptr,
       {{"parent", "directory"}, {"parent/out", "directory"}}},
      {"a link to an empty directory there before: both stay",
       [](const std::string& s) {
         Dir(s + "/target");
         Link(s + "/target", s + "/parent/out");
       },
       nullptr,
       {{"parent", "directory"}, {"parent/out", "link to "}, {"target", "directory"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    Dir(scratch.File("parent"));
    if (c.before) c.before(scratch.path);
    OutputDirectory output;
    std::string error;
    ASSERT_TRUE(OutputDirectoryOpen(&output, scratch.File("parent/out"), &error)) << error;
    if (c.during) c.during(scratch.path);

    OutputDirectoryDiscard(&output);
    Tree after = c.after;
    // A link's target holds the scratch path, which a row cannot know in advance.
    for (auto& [path, what] : after) {
      if (what == "link to ") what += scratch.path + (path == "parent" ? "/other" : "/target");
    }
    EXPECT_EQ(FileTree(scratch.path), after);
  }
}

// Over an earlier capture of 30 frames and music.wav, a commit of 10 frames without music swaps
// the new frames in and sets the earlier surplus aside in the staging directory; every rename
// fails from some point on, undoing included. The earlier files that reached the staging directory
// have no other copy: it stays, the line says where it is, and the next capture to the directory
// leaves it alone.
TEST(OutputDirectoryTest, CommitWhoseUndoFailsKeepsTheStagingDirectoryWithTheEarlierFiles) {
  ScratchDir dir;
  std::map<std::string, std::string> earlier;
  for (int i = 0; i < 30; ++i) {
    char name[32];
    snprintf(name, sizeof name, "frame-%06d.png", i);
    earlier[name] = "earlier frame " + std::to_string(i);
  }
  earlier["music.wav"] = "RIFF earlier music";
  for (const auto& [name, bytes] : earlier) ASSERT_NO_FATAL_FAILURE(File(dir.File(name), bytes));

  OutputDirectory output;
  std::string error;
  ASSERT_TRUE(OutputDirectoryOpen(&output, dir.path, &error)) << error;
  for (int i = 0; i < 10; ++i) {
    OutputFile file;
    char name[32];
    snprintf(name, sizeof name, "frame-%06d.png", i);
    ASSERT_TRUE(OutputDirectoryFileOpen(output, name, &file, &error)) << error;
    const std::string bytes = "new frame " + std::to_string(i);
    ASSERT_TRUE(OutputFileWrite(&file, bytes.data(), bytes.size(), &error)) << error;
    ASSERT_TRUE(OutputFileClose(&file, &error)) << error;
  }
  {
    // Where names swap in one step, past the ten frames' swaps into the surplus set aside; where
    // they cannot, among the frames, each earlier one set aside before the new one takes its name.
    RenamesFailAfter failing(13);
    EXPECT_FALSE(OutputDirectoryCommit(&output, 10, false, &error));
  }
  // As the frame writer ends a capture whose commit failed.
  OutputDirectoryDiscard(&output);

  const std::vector<std::string> staging = NamesStartingWith(dir.path, ".qvcapture.partial-");
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_NE(error.find("its files are in " + dir.File(staging[0]) + ")"), std::string::npos)
      << error;
  std::multiset<std::string> kept;
  for (const auto& [path, what] : FileTree(dir.File(staging[0]))) kept.insert(what);
  int keptEarlier = 0;
  for (const auto& [name, bytes] : earlier) {
    const bool inPlace = ReadFileBytes(dir.File(name)) == bytes;
    const bool inStaging = kept.count("file: " + bytes) > 0;
    EXPECT_TRUE(inPlace || inStaging) << name << " is lost";
    keptEarlier += !inPlace && inStaging;
  }
  // Or the case would not show the loss it guards against.
  EXPECT_GT(keptEarlier, 0);

  const Tree before = FileTree(dir.path);
  ASSERT_TRUE(OutputDirectoryOpen(&output, dir.path, &error)) << error;
  OutputDirectoryDiscard(&output);
  EXPECT_EQ(FileTree(dir.path), before);
}

// A name cut to the longest a file system takes, as a long output's hidden names are: a dot, the
// head of the output's name, "~" and 16 hex digits of a hash, then the suffix.
std::string CutName(const std::string& hash, const std::string& suffix) {
  return "." + std::string(255 - 1 - hash.size() - suffix.size(), 'v') + hash + suffix;
}

// The names the command line refuses as an output, which an open would take for its own.
TEST(OutputDirectoryTest, OwnNamesAreTheLockAndStagingNamesOfSomeOutput) {
  struct Case {
    const char* name;
    std::string entry;
    bool directoryOwn;  // kept inside a directory output
    bool fileOwn;       // kept beside some picture or video output
  };
  const Case cases[] = {
      {"directory lock", ".qvcapture.lock", true, false},
      {"directory staging", ".qvcapture.partial-abc123", true, false},
      {"directory staging, the version before's", ".qvcapture.partial", true, false},
      {"directory staging, five random", ".qvcapture.partial-abc12", false, false},
      {"directory staging, seven random", ".qvcapture.partial-abc1234", false, false},
      {"directory staging, a dash in the random", ".qvcapture.partial-abc-12", false, false},
      {"directory lock, not hidden", "qvcapture.lock", false, false},
      {"a frame", "frame-000001.png", false, false},
      {"the music", "music.wav", false, false},
      {"video lock", ".r.mp4.lock", false, true},
      {"video lock, upper case", ".R.MKV.lock", false, true},
      {"a hidden video's lock", "..r.mp4.lock", false, true},
      {"lock of a directory output's name", ".notes.lock", false, false},
      {"lock of a name with another extension", ".r.txt.lock", false, false},
      {"a hidden video, not a lock", ".r.mp4", false, false},
      {"picture staging", ".r.png.partial-Ab3dE9", false, true},
      {"picture staging, five random", ".r.png.partial-Ab3dE", false, false},
      {"video, the version before's", ".r.mp4.partial", false, true},
      {"encoded video, the version before's", ".r.mp4.video.partial", false, true},
      {"muxed video, the version before's", ".r.mkv.mux.partial", false, true},
      {"sound track, the version before's", ".r.mp4.music.wav", false, true},
      {"sound track being written, the version before's", "..r.mp4.music.wav.partial", false, true},
      {"sound track being written, one dot short", ".r.mp4.music.wav.partial", false, false},
      {"cut lock", CutName("~0123456789abcdef", ".lock"), false, true},
      {"cut staging", CutName("~0123456789abcdef", ".partial-Ab3dE9"), false, true},
      {"cut sound track being written", CutName("~0123456789abcdef", ".partial"), false, true},
      {"cut lock, a byte short", CutName("~0123456789abcdef", ".lock").substr(1), false, false},
      {"cut lock, not a hex hash", CutName("~0123456789abcdeg", ".lock"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutputDirectoryIsOwnName(c.entry), c.directoryOwn);
    EXPECT_EQ(OutputSingleFileIsOwnName(c.entry), c.fileOwn);
  }
}

// What the opens really make beside and inside their outputs: a directory's, a short video's and a
// long one's, whose hidden names are cut.
TEST(OutputDirectoryTest, EveryNameAnOpenMakesIsOwn) {
  ScratchDir dir;
  const std::string longName = std::string(250, 'v') + ".mp4";
  OutputDirectory directory;
  OutputSingleFile video, longVideo;
  std::string error;
  ASSERT_TRUE(OutputDirectoryOpen(&directory, dir.path, &error)) << error;
  ASSERT_TRUE(OutputSingleFileOpen(&video, dir.File("r.MP4"), &error)) << error;
  ASSERT_TRUE(OutputSingleFileOpen(&longVideo, dir.File(longName), &error)) << error;
  const std::vector<std::string> made = NamesStartingWith(dir.path, "");
  EXPECT_EQ(made.size(), 6u);
  for (const std::string& name : made) {
    EXPECT_TRUE(name.rfind(".qvcapture.", 0) == 0 ? OutputDirectoryIsOwnName(name)
                                                  : OutputSingleFileIsOwnName(name))
        << name;
  }
  OutputDirectoryDiscard(&directory);
  OutputSingleFileDiscard(&video);
  OutputSingleFileDiscard(&longVideo);
}

}  // namespace
