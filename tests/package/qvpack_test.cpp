// The qvpack command line, run as a demo maker would, in a scratch directory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/package_bytes.h"
#include "support/run_program.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class QvpackTest : public testing::Test {
 protected:
  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(QV_PACK_EXE, args, dir.path);
  }
  // Runs qvpack with one resource limit set, as a full disk (RLIMIT_FSIZE, with SIGXFSZ ignored so
  // that writes fail instead of killing) or a small address space (RLIMIT_AS) would.
  ProgramResult RunLimited(const std::vector<std::string>& args, int resource, rlim_t limit,
                           const std::vector<std::string>& env = {}) {
    std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = fork();
    if (pid == 0) {
      rlimit bound = {limit, limit};
      setrlimit(resource, &bound);
      signal(SIGXFSZ, SIG_IGN);
      ExecProgramInChild(QV_PACK_EXE, args, dir.path, env, outFd, errFd);
    }
    close(outFd);
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    ProgramResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = Read("stdout.txt");
    result.err = Read("stderr.txt");
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
  }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(dir.File(name), bytes));
  }
  std::string Read(const std::string& name) { return ReadFileBytes(dir.File(name)); }
  ScratchDir dir;
};

TEST_F(QvpackTest, CreateListAndExtractRoundTrip) {
  ASSERT_EQ(mkdir(dir.File("in").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  Write("in/demo.xmlz", "compressed document");
  Write("in/empty", "");
  Write("mesh", std::string("\0\1\2\r\n\xff", 6));

  ProgramResult created = Run({"create", "demo.dpk", "in/demo.xmlz", "in/empty", "mesh"});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(Read("demo.dpk"), BackToBack({{"demo.xmlz", "compressed document"},
                                          {"empty", ""},
                                          {"mesh", std::string("\0\1\2\r\n\xff", 6)}}));

  ProgramResult listed = Run({"list", "demo.dpk"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "        19  demo.xmlz\n         0  empty\n         6  mesh\n");

  ProgramResult extracted = Run({"extract", "demo.dpk", "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(Read("out/demo.xmlz"), "compressed document");
  EXPECT_EQ(Read("out/empty"), "");
  EXPECT_EQ(Read("out/mesh"), std::string("\0\1\2\r\n\xff", 6));
}

TEST_F(QvpackTest, AddReplacesOrAppendsAndRemoveDrops) {
  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
  ASSERT_EQ(mkdir(dir.File("new").c_str(), 0700), 0);
  Write("new/b", "BETA!");
  Write("new/d", "delta");

  ProgramResult added = Run({"add", "demo.dpk", "new/b", "new/d"});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(Read("demo.dpk"),
            BackToBack({{"a", "alpha"}, {"b", "BETA!"}, {"c", "gamma"}, {"d", "delta"}}));

  ProgramResult removed = Run({"remove", "demo.dpk", "a", "c"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(Read("demo.dpk"), BackToBack({{"b", "BETA!"}, {"d", "delta"}}));
}

TEST_F(QvpackTest, ExportWritesTheNamedObjects) {
  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  ProgramResult exported = Run({"export", "demo.dpk", "out/", "c", "a"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(Read("out/a"), "alpha");
  EXPECT_EQ(Read("out/c"), "gamma");
  EXPECT_EQ(Read("out/b"), "");
}

TEST_F(QvpackTest, CompressedObjectIsSizeThenZlibStream) {
  std::string document = "<?xml version=\"1.0\"?>\n";
  for (int i = 0; i < 200; ++i) document += "<item id=\"" + std::to_string(i) + "\"/>\n";
  for (const std::string& content : {document, std::string()}) {
    SCOPED_TRACE(content.size());
    Write("doc.xml", content);
    ProgramResult compressed = Run({"compress", "doc.xml", "doc.xmlz"});
    ASSERT_EQ(compressed.status, 0) << compressed.err;
    std::string object = Read("doc.xmlz");
    ASSERT_GE(object.size(), 4u);
    uint32_t stated = uint8_t(object[0]) | uint8_t(object[1]) << 8 | uint8_t(object[2]) << 16 |
                      uint32_t(uint8_t(object[3])) << 24;
    EXPECT_EQ(stated, content.size());
    std::string inflated(content.size() + 16, '\0');
    uLongf inflatedSize = uLongf(inflated.size());
    ASSERT_EQ(
        uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &inflatedSize,
                   reinterpret_cast<const Bytef*>(object.data() + 4), uLong(object.size() - 4)),
        Z_OK);
    EXPECT_EQ(inflated.substr(0, inflatedSize), content);

    ProgramResult back = Run({"inflate", "doc.xmlz", "back.xml"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Read("back.xml"), content);
  }
}

std::string Framed(uint32_t stated, const std::string& stream) {
  return std::string{char(stated), char(stated >> 8), char(stated >> 16), char(stated >> 24)} +
         stream;
}

std::string ZlibOf(const std::string& text) {
  std::string stream(compressBound(uLong(text.size())), '\0');
  uLongf size = uLongf(stream.size());
  compress2(reinterpret_cast<Bytef*>(&stream[0]), &size,
            reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9);
  stream.resize(size);
  return stream;
}

// Every failure exits non-zero with a message on standard error and leaves the package as it was.
TEST_F(QvpackTest, FailuresExitNonZeroAndChangeNothing) {
  std::string package = BackToBack({{"a", "alpha"}, {"b", "beta"}});
  std::string longName(32, 'n');
  struct Case {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"no command", {}},
      {"unknown command", {"pack", "demo.dpk"}},
      {"missing arguments", {"create", "demo.dpk"}},
      {"list a missing package", {"list", "absent.dpk"}},
      {"list a cut package", {"list", "cut.dpk"}},
      {"list a directory", {"list", "dir"}},
      {"create from a missing file", {"create", "demo.dpk", "file", "absent"}},
      {"create with a 32-byte name", {"create", "demo.dpk", longName}},
      {"add a missing file", {"add", "demo.dpk", "file", "absent"}},
      {"add to a missing package", {"add", "absent.dpk", "file"}},
      {"add to a cut package", {"add", "cut.dpk", "file"}},
      {"remove an unknown name", {"remove", "demo.dpk", "a", "zzz"}},
      {"export an unknown name", {"export", "demo.dpk", "dir", "zzz"}},
      {"export into a missing directory", {"export", "demo.dpk", "absent", "a"}},
      {"extract into a missing directory", {"extract", "demo.dpk", "absent"}},
      {"compress a missing file", {"compress", "absent", "out"}},
      {"inflate a short file", {"inflate", "short", "out"}},
      {"inflate a stream shorter than stated", {"inflate", "understated", "out"}},
      {"inflate a stream longer than stated", {"inflate", "overstated", "out"}},
      {"inflate a size no stream can reach", {"inflate", "impossible", "out"}},
      {"inflate garbage", {"inflate", "garbage", "out"}},
      {"inflate a stream longer than a stated 0", {"inflate", "overzero", "out"}},
      {"inflate a stream followed by more bytes", {"inflate", "trailing", "out"}},
  };
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
  Write("file", "content");
  Write(longName, "content");
  Write("cut.dpk", package.substr(0, 50));
  Write("short", "abc");
  Write("understated", Framed(100, ZlibOf("only twenty-six letters!!")));
  Write("overstated", Framed(5, ZlibOf("more than five letters")));
  Write("impossible", Framed(0xFFFFFFFF, ZlibOf("x")));
  Write("garbage", Framed(10, "this is not a zlib stream"));
  Write("overzero", Framed(0, ZlibOf("x")));
  Write("trailing", Framed(5, ZlibOf("hello") + "more"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("demo.dpk", package);
    ProgramResult result = Run(c.args);
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.err, "");
    EXPECT_EQ(Read("demo.dpk"), package);
    EXPECT_EQ(Read("cut.dpk"), package.substr(0, 50));
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent.dpk")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
    EXPECT_EQ(Read("dir/zzz"), "");
  }
}

// A package may hold several objects of one name; readers find the first. Every command keeps each
// object's own bytes, and refuses to make such a pair from two files.
TEST_F(QvpackTest, ObjectsSharingANameKeepTheirOwnBytes) {
  const PackageObjects twins = {{"a", "FIRST"}, {"a", "SECOND!"}, {"b", "beta"}};
  ASSERT_EQ(mkdir(dir.File("new").c_str(), 0700), 0);
  Write("new/a", "NEW A");
  Write("new/c", "gamma");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    PackageObjects after;
  } cases[] = {
      {"add another", {"add", "demo.dpk", "new/c"}, {twins[0], twins[1], twins[2], {"c", "gamma"}}},
      {"add another, verbose",
       {"-v", "add", "demo.dpk", "new/c"},
       {twins[0], twins[1], twins[2], {"c", "gamma"}}},
      {"add replaces the first",
       {"add", "demo.dpk", "new/a"},
       {{"a", "NEW A"}, twins[1], twins[2]}},
      {"remove drops the first", {"remove", "demo.dpk", "a"}, {twins[1], twins[2]}},
      {"remove named twice drops both", {"remove", "demo.dpk", "a", "a"}, {twins[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("demo.dpk", BackToBack(twins));
    ProgramResult result = Run(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Read("demo.dpk"), BackToBack(c.after));
  }

  Write("demo.dpk", BackToBack(twins));
  ProgramResult listed = Run({"list", "demo.dpk"});
  EXPECT_EQ(listed.out, "         5  a\n         7  a\n         4  b\n");

  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  ProgramResult extracted = Run({"extract", "demo.dpk", "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(Read("out/a"), "FIRST");
  EXPECT_EQ(Read("out/b"), "beta");
  EXPECT_NE(extracted.out.find("later record"), std::string::npos) << extracted.out;

  Write("a", "other a");
  Write("c", "other c");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "two.dpk", "new/a", "a"},
        {"add", "demo.dpk", "new/c", "c"}}) {
    SCOPED_TRACE(args[0] + " two files of one name");
    ProgramResult refused = Run(args);
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(LineCount(refused.err), 2u) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("two.dpk")));
    EXPECT_EQ(Read("demo.dpk"), BackToBack(twins));
  }
}

// Outputs are made fresh in their directory: an object named like the package being read is
// refused, and a symbolic link standing where an output goes is replaced, never written through.
TEST_F(QvpackTest, OutputsNeverWriteOverThePackageOrThroughLinks) {
  std::string package = BackToBack({{"demo.dpk", "not a package"}, {"other", "kept"}});
  Write("demo.dpk", package);
  ProgramResult own = Run({"extract", "demo.dpk", "."});
  EXPECT_NE(own.status, 0);
  EXPECT_EQ(Read("demo.dpk"), package);
  EXPECT_EQ(Read("other"), "kept");
  EXPECT_NE(own.out.find("package being read"), std::string::npos) << own.out;

  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  Write("p.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"extract", "p.dpk", "out"},
                                               {"export", "p.dpk", "out", "a", "b"}}) {
    SCOPED_TRACE(args[0]);
    Write("outside", "precious");
    std::filesystem::remove(dir.File("missing"));
    std::filesystem::remove(dir.File("out/a"));
    std::filesystem::remove(dir.File("out/b"));
    ASSERT_EQ(symlink("../outside", dir.File("out/a").c_str()), 0);
    ASSERT_EQ(symlink("../missing", dir.File("out/b").c_str()), 0);
    ProgramResult result = Run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Read("outside"), "precious");
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
    for (const char* name : {"out/a", "out/b"}) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.File(name))))
          << name;
    }
    EXPECT_EQ(Read("out/a"), "alpha");
    EXPECT_EQ(Read("out/b"), "beta");
  }
}

// A full disk (here a file-size limit of 57,344 bytes) leaves no partial output; a killed rebuild
// leaves no temporary file beside the package.
TEST_F(QvpackTest, OutputsAreCompleteOrAbsent) {
  std::string big(120000, '\0');
  std::mt19937 random(7);
  for (char& byte : big) byte = char(random());
  std::string package = BackToBack({{"small", "tiny"}, {"big", big}});
  Write("big", big);
  Write("compressed", Framed(uint32_t(big.size()), ZlibOf(big)));
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> outEntries;
  } cases[] = {
      {"extract", {"extract", "p.dpk", "out"}, {"small"}},
      {"export", {"export", "p.dpk", "out", "big", "small"}, {"small"}},
      {"inflate", {"inflate", "compressed", "out/big"}, {}},
      {"add", {"add", "p.dpk", "big"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string before = c.args[0] == "add" ? BackToBack({{"small", "tiny"}}) : package;
    Write("p.dpk", before);
    std::filesystem::remove_all(dir.File("out"));
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
    ProgramResult result = RunLimited(c.args, RLIMIT_FSIZE, 57344);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err, "");
    EXPECT_EQ(SortedEntries(dir.File("out")), c.outEntries);
    EXPECT_EQ(Read("p.dpk"), before);
    EXPECT_EQ(SortedEntries(dir.path),
              (std::vector<std::string>{"big", "compressed", "out", "p.dpk"}));
  }

  // A rebuild that waits for a source (a pipe nobody writes) is killed while its output is open.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  for (int signalNumber : {SIGKILL, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    Write("p.dpk", package);
    pid_t pid = fork();
    if (pid == 0) {
      int devNull = open("/dev/null", O_WRONLY);
      ExecProgramInChild(QV_PACK_EXE, {"add", "p.dpk", "pipe"}, dir.path, {}, devNull, devNull);
    }
    // Wait until the process holds a file in the directory other than the package: its output.
    bool writing = false;
    for (int tries = 0; tries < 500 && !writing; ++tries) {
      std::string fds = "/proc/" + std::to_string(pid) + "/fd";
      if (DIR* list = opendir(fds.c_str())) {
        while (dirent* entry = readdir(list)) {
          char target[4096] = {};
          if (readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) {
            continue;
          }
          std::string path = target;
          writing = writing || (path.rfind(dir.path + "/", 0) == 0 && path != dir.File("p.dpk") &&
                                path != dir.File("pipe"));
        }
        closedir(list);
      }
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writing);
    kill(pid, signalNumber);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Read("p.dpk"), package);
    EXPECT_EQ(SortedEntries(dir.path),
              (std::vector<std::string>{"big", "compressed", "out", "p.dpk", "pipe"}));
  }
}

// A stated size of 4 GiB over 5 MB of garbage: refused in one line, without allocating what the
// stream cannot fill, even in a 1 GiB address space.
TEST_F(QvpackTest, InflateNeverAllocatesTheStatedSize) {
  std::string garbage(5000000, '\0');
  std::mt19937 random(3);
  for (char& byte : garbage) byte = char(random());
  Write("garbage", Framed(0xFFFFFFFFu, garbage));
  // Under AddressSanitizer an address-space limit stops the program from starting; its own
  // allocation limit stands in for it.
  ProgramResult result =
      kAddressSanitizer ? RunLimited({"inflate", "garbage", "out"}, RLIMIT_CORE, 0,
                                     {"ASAN_OPTIONS=max_allocation_size_mb=1024:allocator_may_"
                                      "return_null=0:exitcode=99"})
                        : RunLimited({"inflate", "garbage", "out"}, RLIMIT_AS, rlim_t(1) << 30);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(LineCount(result.err), 1u) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST_F(QvpackTest, ListShowsControlBytesEscaped) {
  Write("demo.dpk", BackToBack({{"evil\n         9  forged", "x"},
                                {"\x1b[2Jred\x7f", "yy"},
                                {"back\\slash", ""},
                                {"caf\xc3\xa9", "z"}}));
  ProgramResult listed = Run({"list", "demo.dpk"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "         1  evil\\x0a         9  forged\n"
            "         2  \\x1b[2Jred\\x7f\n"
            "         0  back\\\\slash\n"
            "         1  caf\xc3\xa9\n");
}

// A file without the package header is refused in one line by every command that reads a
// package, and left as it was.
TEST_F(QvpackTest, FilesThatAreNotPackagesAreRefusedInOneLine) {
  std::string noise(100000, '\0');
  std::mt19937 random(11);
  for (char& byte : noise) byte = char(random());
  noise[0] = 'X';
  Write("noise.bin", noise);
  Write("file", "content");
  ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "noise.bin"},
                                               {"add", "noise.bin", "file"},
                                               {"remove", "noise.bin", "a"},
                                               {"export", "noise.bin", "out", "a"},
                                               {"extract", "noise.bin", "out"}}) {
    SCOPED_TRACE(args[0]);
    ProgramResult result = Run(args);
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_EQ(Read("noise.bin"), noise);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("out")));
  }
}

// Without -v a command prints one summary line; -v adds the rebuild's per-object lines.
TEST_F(QvpackTest, PerObjectLinesOnlyWhenVerbose) {
  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}}));
  Write("c", "gamma");
  ProgramResult quiet = Run({"add", "demo.dpk", "c"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(LineCount(quiet.out), 1u) << quiet.out;
  EXPECT_EQ(quiet.err, "");

  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}}));
  ProgramResult verbose = Run({"-v", "add", "demo.dpk", "c"});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out.substr(0, verbose.out.rfind("size of the file")),
            "count = 2\nNAME: a\nNAME: b\nsize=5\nsize=4\n");
  EXPECT_EQ(Read("demo.dpk"), BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
}

TEST_F(QvpackTest, HelpAndUsageLines) {
  for (const char* option : {"--help", "-h", "help"}) {
    SCOPED_TRACE(option);
    ProgramResult help = Run({option});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: qvpack", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("symbolic link"), std::string::npos);
    EXPECT_NE(help.out.find("first object of a name"), std::string::npos);
  }
  ProgramResult unknown = Run({"pack", "demo.dpk"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "qvpack: unknown command \"pack\"; qvpack --help lists the commands\n");
  ProgramResult missing = Run({"extract", "demo.dpk"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "qvpack extract: wrong number of arguments\nusage: qvpack [-v] extract PACKAGE DIR\n");
}

}  // namespace
