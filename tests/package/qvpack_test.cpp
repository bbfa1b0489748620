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
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/package_bytes.h"
#include "support/run_program.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// True when the build uses AddressSanitizer, detected through GCC's __SANITIZE_ADDRESS__ or
// Clang's __has_feature. Tests that cap the address space use this to switch to the sanitizer's
// own allocation limit instead.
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

// Returns the bare names of a directory's entries, sorted so that the comparison with an expected
// list does not depend on the order the directory yields them. Hidden names are included, so a
// leftover temporary file beside an output shows up and fails the comparison.
std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts newline characters only, so a last line without a newline is not counted: "a\nb" gives 1,
// "a\nb\n" gives 2.
size_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The first line of `text` that holds `needle`, or an empty text.
std::string LineWith(const std::string& text, const std::string& needle) {
  // Example: in "x\nFile too large: out/big\n" the needle "File" is found at 2. The rfind gives 1,
  // so start becomes 2, and the line runs up to the newline at 25. With no newline after the
  // match, find returns npos and substr takes the rest of the text.
  size_t at = text.find(needle);
  if (at == std::string::npos) return "";
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, text.find('\n', at) - start);
}

class QvpackTest : public testing::Test {
 protected:
  // Runs the built qvpack with `args`, using the scratch directory as its working directory, so
  // every relative path in the tests resolves there.
  ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram(QV_PACK_EXE, args, dir.path);
  }
  // Runs qvpack in a child that `prepare` sets up before the program starts (a umask, resource
  // limits). SIGXFSZ is at its default there, as a shell leaves it, so a write past a file-size
  // limit kills the program unless the program itself sees to that signal.
  ProgramResult RunPrepared(const std::vector<std::string>& args,
                            const std::function<void()>& prepare,
                            const std::vector<std::string>& env = {}) {
    // Output goes to files in the scratch directory. They are read back and unlinked before
    // returning, so they never show up in the directory listings the tests compare.
    std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child resets SIGXFSZ, then runs `prepare`, then runs the program. Limits and umask
    // therefore touch only the child, never the test process.
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_DFL);
      prepare();
      ExecProgramInChild(QV_PACK_EXE, args, dir.path, env, outFd, errFd);
    }
    // The parent closes its copies of the descriptors. The program's output is complete once
    // waitpid returns, and then the files are read.
    close(outFd);
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    ProgramResult result;
    // A death by signal is reported as 128 plus the signal number, as a shell does; a SIGKILL
    // gives 137. The tests that expect status 1 under a file-size limit therefore fail if the
    // program is killed by SIGXFSZ.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = Read("stdout.txt");
    result.err = Read("stderr.txt");
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
  }
  // With one resource limit set, as a full disk (RLIMIT_FSIZE) or a small address space
  // (RLIMIT_AS) would.
  ProgramResult RunLimited(const std::vector<std::string>& args, int resource, rlim_t limit,
                           const std::vector<std::string>& env = {}) {
    // Soft and hard limit are both set to `limit`, so the program cannot raise its own limit back.
    // The lambda captures by reference, which holds because it runs in the child before
    // RunPrepared returns.
    return RunPrepared(
        args,
        [&] {
          rlimit bound = {limit, limit};
          setrlimit(resource, &bound);
        },
        env);
  }
  ProgramResult RunWithUmask(const std::vector<std::string>& args, mode_t mask) {
    // The umask is set only in the child, so files the test itself writes keep the test process's
    // umask.
    return RunPrepared(args, [&] { umask(mask); });
  }
  // An ASSERT here ends only this helper, not the calling test; the failure is still recorded, and
  // the test goes on with the file missing.
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(dir.File(name), bytes));
  }
  std::string Read(const std::string& name) { return ReadFileBytes(dir.File(name)); }
  // Every path in these tests is built from dir.path or dir.File, so the program and its outputs
  // stay inside this directory.
  ScratchDir dir;
};

// create stores each source under its base name, in argument order. Here it gets an empty file and
// bytes with NUL, CR LF and 0xff, which must all come back unchanged through both the package and
// extract.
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
  // Each list line is the size right-aligned in ten columns, two spaces, then the name. For
  // example, 19 becomes eight spaces then "19".
  EXPECT_EQ(listed.out, "        19  demo.xmlz\n         0  empty\n         6  mesh\n");

  ProgramResult extracted = Run({"extract", "demo.dpk", "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(Read("out/demo.xmlz"), "compressed document");
  EXPECT_EQ(Read("out/empty"), "");
  EXPECT_EQ(Read("out/mesh"), std::string("\0\1\2\r\n\xff", 6));
}

// add replaces an object of the same name in place, keeping its position, and appends new names at
// the end. remove drops every object it names.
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
  // The directory is given with a trailing slash, and the names come in an order different from
  // the package's. Only the named objects are written, so out/b must hold nothing.
  ProgramResult exported = Run({"export", "demo.dpk", "out/", "c", "a"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(Read("out/a"), "alpha");
  EXPECT_EQ(Read("out/c"), "gamma");
  EXPECT_EQ(Read("out/b"), "");
}

// A compressed object is the uncompressed size as four little-endian bytes, then a zlib stream.
// Both a 200-line document and an empty text are checked, and the trace shows which size failed.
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
    // The top byte is widened to uint32_t before the shift by 24. Shifting a promoted int holding
    // 0x80 or more into the sign bit would overflow.
    uint32_t stated = uint8_t(object[0]) | uint8_t(object[1]) << 8 | uint8_t(object[2]) << 16 |
                      uint32_t(uint8_t(object[3])) << 24;
    EXPECT_EQ(stated, content.size());
    // Sixteen bytes of slack let a stream that inflates to a little more than the stated size
    // still decode. The length comparison then reports the difference instead of uncompress
    // failing with a buffer error.
    std::string inflated(content.size() + 16, '\0');
    uLongf inflatedSize = uLongf(inflated.size());
    ASSERT_EQ(
        uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &inflatedSize,
                   reinterpret_cast<const Bytef*>(object.data() + 4), uLong(object.size() - 4)),
        Z_OK);
    EXPECT_EQ(inflated.substr(0, inflatedSize), content);

    // inflate must undo compress exactly, including for the empty input, whose object is four zero
    // bytes and a stream.
    ProgramResult back = Run({"inflate", "doc.xmlz", "back.xml"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(Read("back.xml"), content);
  }
}

// Prepends `stated` as four little-endian bytes, whether or not it matches the stream; this is how
// the mismatched inputs below are made. Framed(5, s) is "\x05\0\0\0" followed by s.
std::string Framed(uint32_t stated, const std::string& stream) {
  return std::string{char(stated), char(stated >> 8), char(stated >> 16), char(stated >> 24)} +
         stream;
}

// compressBound is always large enough for compress2's output, so the buffer never runs short. The
// buffer is trimmed to the length compress2 reports.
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
  // Each case must leave demo.dpk, cut.dpk and the directory as they were, create no absent.dpk or
  // out, and export nothing into dir.
  std::string package = BackToBack({{"a", "alpha"}, {"b", "beta"}});
  // A 32-byte name, which create is expected to refuse.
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
  // These are the inputs the cases name. A name the cases use but nothing creates here, such as
  // absent, stays missing on purpose.
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
  Write("file", "content");
  Write(longName, "content");
  // The first 50 bytes of the package. By the head sizes given in a later test (3 bytes, then 40
  // per record), this cuts it inside its second record.
  Write("cut.dpk", package.substr(0, 50));
  Write("short", "abc");
  // The stated sizes are set against streams that inflate to fewer bytes, to more bytes (5 and 0),
  // to one byte under a stated 4294967295, or that are not zlib at all. One stream is also
  // followed by extra bytes.
  Write("understated", Framed(100, ZlibOf("only twenty-six letters!!")));
  Write("overstated", Framed(5, ZlibOf("more than five letters")));
  Write("impossible", Framed(0xFFFFFFFF, ZlibOf("x")));
  Write("garbage", Framed(10, "this is not a zlib stream"));
  Write("overzero", Framed(0, ZlibOf("x")));
  Write("trailing", Framed(5, ZlibOf("hello") + "more"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // demo.dpk is rewritten before each case, so a case that damages it fails only its own check.
    Write("demo.dpk", package);
    ProgramResult result = Run(c.args);
    EXPECT_NE(result.status, 0);
    // A command waiting on input or looping would end by timeout. That would still give a non-zero
    // status, so this check keeps it from passing as a refusal.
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
  // Two objects named "a" with different lengths, so the listing below tells them apart by size.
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
  // Each case starts from the same package. add and remove act only on the first object of a name;
  // naming "a" twice reaches the second one as well.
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
  // extract writes only the first "a", and says on standard output that a later record of that
  // name was passed over.
  ProgramResult extracted = Run({"extract", "demo.dpk", "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(Read("out/a"), "FIRST");
  EXPECT_EQ(Read("out/b"), "beta");
  EXPECT_NE(extracted.out.find("later record"), std::string::npos) << extracted.out;

  // Top-level files a and c share base names with new/a and new/c. create and add must refuse such
  // a pair with exactly two lines on standard error, and write nothing.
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
  // The package holds an object named like the package itself. Extracting into "." would overwrite
  // the file being read, so that object is refused while "other" is still written, and the status
  // is non-zero.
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
    // Earlier iterations left regular files where the links go, and could have made "missing".
    // Both are cleared so each run starts with the two links.
    std::filesystem::remove(dir.File("missing"));
    std::filesystem::remove(dir.File("out/a"));
    std::filesystem::remove(dir.File("out/b"));
    // Relative targets resolve from out/. out/a points at an existing file, and out/b is a
    // dangling link to a file that does not exist. Afterwards both must be regular files, with
    // nothing written at either target.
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

// A full disk (here a file-size limit of 57,344 bytes, which a shell's ulimit -f sets with SIGXFSZ
// at its default) fails with status 1 and a line giving the reason, and leaves no partial output;
// a killed rebuild leaves no temporary file beside the package.
TEST_F(QvpackTest, OutputsAreCompleteOrAbsent) {
  // 120000 pseudo-random bytes from a fixed seed. Zlib cannot shrink them, so even the compressed
  // form passes the 57344-byte limit and every case fails while writing.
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
    const char* failedOutput;  // named on the line that gives the reason
  } cases[] = {
      {"extract", {"extract", "p.dpk", "out"}, {"small"}, "out/big"},
      {"export", {"export", "p.dpk", "out", "big", "small"}, {"small"}, "out/big"},
      {"inflate", {"inflate", "compressed", "out/big"}, {}, "out/big"},
      {"compress", {"compress", "big", "out/big.z"}, {}, "out/big.z"},
      {"add", {"add", "p.dpk", "big"}, {}, "p.dpk"},
      {"add, verbose", {"-v", "add", "p.dpk", "big"}, {}, "p.dpk"},
      {"create", {"create", "out/new.dpk", "big"}, {}, "out/new.dpk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The add cases start from a package holding only "small", so adding "big" is what crosses the
    // limit. The other cases read the full package, which the test writes without any limit.
    std::string before = c.args[0] == "add" ? BackToBack({{"small", "tiny"}}) : package;
    Write("p.dpk", before);
    std::filesystem::remove_all(dir.File("out"));
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
    // 57344 bytes is 56 KiB. The four-byte "small" passes it, and every output holding "big" does
    // not.
    ProgramResult result = RunLimited(c.args, RLIMIT_FSIZE, 57344);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    // "File too large" is the system's message for EFBIG. Either stream may carry that line, but
    // it must name the output that failed.
    std::string reason = LineWith(result.out + result.err, "File too large");
    EXPECT_NE(reason.find(c.failedOutput), std::string::npos) << result.out << result.err;
    EXPECT_EQ(SortedEntries(dir.File("out")), c.outEntries);
    EXPECT_EQ(Read("p.dpk"), before);
    // The stdout and stderr capture files are already unlinked here. Any extra entry is therefore
    // a temporary or partial file the program left behind.
    EXPECT_EQ(SortedEntries(dir.path),
              (std::vector<std::string>{"big", "compressed", "out", "p.dpk"}));
  }

  // A rebuild that waits for a source (a pipe nobody writes) is killed while its output is open.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  // SIGKILL cannot be caught and SIGINT can. After either, no temporary file may remain beside the
  // package.
  for (int signalNumber : {SIGKILL, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    Write("p.dpk", package);
    pid_t pid = fork();
    if (pid == 0) {
      int devNull = open("/dev/null", O_WRONLY);
      // Nothing ever writes to the FIFO, so reading "pipe" as a source never completes and the
      // program stays in the middle of its rebuild.
      ExecProgramInChild(QV_PACK_EXE, {"add", "p.dpk", "pipe"}, dir.path, {}, devNull, devNull);
    }
    // Wait until the process holds a file in the directory other than the package: its output.
    bool writing = false;
    // Polls the child's descriptors in /proc up to 500 times, 10 ms apart, which is about five
    // seconds. The wait ends once one of them is a file in the scratch directory other than the
    // package and the pipe.
    for (int tries = 0; tries < 500 && !writing; ++tries) {
      std::string fds = "/proc/" + std::to_string(pid) + "/fd";
      if (DIR* list = opendir(fds.c_str())) {
        while (dirent* entry = readdir(list)) {
          char target[4096] = {};
          // readlink does not add a terminator, so the buffer starts zeroed and one byte is held
          // back. The "." and ".." entries are directories, so readlink fails on them and they are
          // skipped.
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
    // The package must be unchanged, and the directory must hold only the entries that were there
    // before the run.
    EXPECT_EQ(Read("p.dpk"), package);
    EXPECT_EQ(SortedEntries(dir.path),
              (std::vector<std::string>{"big", "compressed", "out", "p.dpk", "pipe"}));
  }
}

// Returns the permission and special bits (07777) of a regular file. lstat does not follow links,
// so a link still standing at the name gives 0, as a missing file does.
unsigned ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? info.st_mode & 07777 : 0;
}

// A new package or object is made 0600, a new compressed or inflated file 0666 less the umask;
// a regular file that is replaced keeps its mode, whatever the umask. A symbolic link standing at
// the name is replaced by a new file, which does not take the mode of the link's target.
TEST_F(QvpackTest, OutputModesUnderTwoUmasks) {
  // A mode that stands for 0666 less the umask of the run, and one that makes a symbolic link to
  // "target" (a 0644 file) in place of a file.
  constexpr unsigned kUmasked = 010000, kLink = 020000;
  // kUmasked and kLink lie above 07777, so they can never be mistaken for real modes.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, unsigned>> before;  // files given these modes first
    std::vector<std::pair<std::string, unsigned>> after;   // the modes the outputs have then
  } cases[] = {
      {"create a new package", {"create", "new.dpk", "obj"}, {}, {{"new.dpk", 0600}}},
      {"create over a 0644 file",
       {"create", "new.dpk", "obj"},
       {{"new.dpk", 0644}},
       {{"new.dpk", 0644}}},
      {"create over a link",
       {"create", "new.dpk", "obj"},
       {{"new.dpk", kLink}},
       {{"new.dpk", 0600}}},
      {"add to a 0640 package", {"add", "p.dpk", "obj"}, {{"p.dpk", 0640}}, {{"p.dpk", 0640}}},
      {"add to a 0604 package, verbose",
       {"-v", "add", "p.dpk", "obj"},
       {{"p.dpk", 0604}},
       {{"p.dpk", 0604}}},
      {"add to a set-group-ID 02750 package",
       {"add", "p.dpk", "obj"},
       {{"p.dpk", 02750}},
       {{"p.dpk", 02750}}},
      {"remove from a 0604 package",
       {"remove", "p.dpk", "a"},
       {{"p.dpk", 0604}},
       {{"p.dpk", 0604}}},
      {"remove from a 0640 package, verbose",
       {"-v", "remove", "p.dpk", "a"},
       {{"p.dpk", 0640}},
       {{"p.dpk", 0640}}},
      {"extract beside a 0644 file",
       {"extract", "p.dpk", "out"},
       {{"out/a", 0644}},
       {{"out/a", 0644}, {"out/b", 0600}}},
      {"extract over a link",
       {"extract", "p.dpk", "out"},
       {{"out/a", kLink}},
       {{"out/a", 0600}, {"out/b", 0600}}},
      {"export beside a 0606 file",
       {"export", "p.dpk", "out", "a", "b"},
       {{"out/b", 0606}},
       {{"out/a", 0600}, {"out/b", 0606}}},
      {"compress to a new file", {"compress", "obj", "new.z"}, {}, {{"new.z", kUmasked}}},
      {"compress over a 0604 file",
       {"compress", "obj", "new.z"},
       {{"new.z", 0604}},
       {{"new.z", 0604}}},
      {"compress over a link",
       {"compress", "obj", "new.z"},
       {{"new.z", kLink}},
       {{"new.z", kUmasked}}},
      {"inflate to a new file", {"inflate", "c.z", "new"}, {}, {{"new", kUmasked}}},
      {"inflate over a 0660 file", {"inflate", "c.z", "new"}, {{"new", 0660}}, {{"new", 0660}}},
  };
  // Under umask 002, a kUmasked output must be 0666 & ~002 = 0664. Under 027 it must be 0640. The
  // fixed modes must hold under both.
  for (mode_t mask : {mode_t(002), mode_t(027)}) {
    for (const Case& c : cases) {
      // Writes the mask as two octal digits: 027 >> 3 is 2 and 027 & 7 is 7, giving "027". Two
      // digits are enough for these masks.
      SCOPED_TRACE(std::string(c.label) + ", umask 0" + std::to_string(mask >> 3) +
                   std::to_string(mask & 7));
      // The directory is emptied and rebuilt for each case, so the links and modes set by one case
      // never carry into the next.
      for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        std::filesystem::remove_all(entry.path());
      }
      ASSERT_EQ(mkdir(dir.File("out").c_str(), 0700), 0);
      Write("obj", "object");
      Write("p.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}}));
      Write("c.z", Framed(5, ZlibOf("hello")));
      Write("target", "the link's target");
      ASSERT_EQ(chmod(dir.File("target").c_str(), 0644), 0);
      // A kLink entry becomes an absolute link to "target". Any other entry gets the chmod, after
      // first being written as "old" if it did not yet exist.
      for (const auto& [name, mode] : c.before) {
        if (mode == kLink) {
          ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File(name).c_str()), 0);
          continue;
        }
        if (!std::filesystem::exists(dir.File(name))) Write(name, "old");
        ASSERT_EQ(chmod(dir.File(name).c_str(), mode), 0);
      }
      ProgramResult result = RunWithUmask(c.args, mask);
      EXPECT_EQ(result.status, 0) << result.out << result.err;
      for (const auto& [name, mode] : c.after) {
        // Outputs not named in `after` are not checked.
        unsigned expected = mode == kUmasked ? 0666 & ~mask : mode;
        EXPECT_EQ(ModeOf(dir.File(name)), expected)
            << name << " mode 0" << std::oct << ModeOf(dir.File(name));
      }
      // Replacing a link must never write through it or chmod it: the target keeps both its text
      // and its 0644 mode.
      EXPECT_EQ(Read("target"), "the link's target");
      EXPECT_EQ(ModeOf(dir.File("target")), 0644u);
    }
  }
}

// The bundled demo's package is made by the build with qvpack, and takes the umask as every
// other build product does.
TEST_F(QvpackTest, BundledDemoPackageTakesTheUmask) {
  // Each mask builds into its own work and package paths, so the second run cannot reuse the first
  // run's output.
  for (mode_t mask : {mode_t(002), mode_t(027)}) {
    SCOPED_TRACE(mask);
    std::string work = dir.File("work" + std::to_string(mask));
    std::string package = dir.File("demo" + std::to_string(mask) + "/demo.dpk");
    pid_t pid = fork();
    if (pid == 0) {
      // The umask is set in the child before cmake starts, so the script and the qvpack it runs
      // inherit it.
      umask(mask);
      int devNull = open("/dev/null", O_WRONLY);
      ExecProgramInChild(QV_CMAKE_COMMAND,
                         {"-DPYTHON=" QV_PYTHON, "-DSCRIPT=" QV_SOURCE_DIR "/tools/make_demo.py",
                          "-DQVPACK=" QV_PACK_EXE, "-DWORK=" + work, "-DPACKAGE=" + package, "-P",
                          QV_SOURCE_DIR "/tools/pack_demo.cmake"},
                         dir.path, {}, devNull, devNull);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The package must take 0666 less the umask, unlike the 0600 that create gives a new package
    // in the modes test.
    EXPECT_EQ(ModeOf(package), 0666 & ~mask);
    ProgramResult listed = Run({"list", package});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("demo.xmlz"), std::string::npos) << listed.out;
  }
}

// A package is under 4 GiB: its offsets are 32-bit. A source file too large for it, alone or with
// the other objects, is refused by size before anything is read or written (sparse files here,
// under a 1 MiB file-size limit and a bounded allocation, so a fault cannot fill the disk or
// memory). compress, whose stated size is 32-bit, refuses a larger input before reading it.
TEST_F(QvpackTest, FilesTooLargeForAPackageAreRefusedBeforeWriting) {
  // Every size refusal ends its standard-output line with this text.
  const std::string limit = ", and a package must stay under 4 GiB (4294967296 bytes).\n";
  std::string package = BackToBack({{"a", "alpha"}, {"b", "beta"}});
  // truncate makes each file its full size without writing its data, so files over 4 GiB cost no
  // disk space.
  struct Sparse {
    const char* name;
    uint64_t size;
  } sparse[] = {{"huge", 4294967300ull},
                {"half1", 2147483700ull},
                {"half2", 2147483700ull},
                {"near", 4294967200ull}};
  // For the checks below: huge is 4294967296 + 4 bytes. half1 + half2 come to 4294967400, which
  // plus a 115-byte head gives 4294967515. near plus a 155-byte head and "alpha" and "beta" gives
  // 4294967364.
  for (const Sparse& file : sparse) {
    Write(file.name, "");
    ASSERT_EQ(truncate(dir.File(file.name).c_str(), off_t(file.size)), 0);
  }
  Write("small", "small");
  // Damaged records, one that reaches far past its file's end and one that ends before it
  // starts, are the reader's to refuse; neither is taken for a large object.
  Write("past.dpk",
        std::string("DP\x01", 3) + Record("a", 75, 0xFFFFFFFFu) + Terminator() + "alpha");
  Write("backwards.dpk", std::string("DP\x01", 3) + Record("a", 1000, 10) + Terminator() + "alpha");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {"create with a file too large on its own",
       {"create", "new.dpk", "small", "huge"},
       "Source file huge is too large: 4294967300 bytes" + limit,
       "qvpack: new.dpk: not written\n"},
      {"create with two files too large together",
       {"create", "new.dpk", "half1", "half2"},
       // 3 + 2 * 40 + 32 bytes of head, then the two files.
       "Package new.dpk would be too large: with source file half2 it comes to 4294967515 bytes" +
           limit,
       "qvpack: new.dpk: not written\n"},
      {"add a file too large with the package's objects",
       {"add", "p.dpk", "near"},
       // 3 + 3 * 40 + 32 bytes of head, "alpha", "beta", then the file.
       "Package p.dpk would be too large: with source file near it comes to 4294967364 bytes" +
           limit,
       "qvpack: p.dpk: not changed\n"},
      {"add a file too large with the package's objects, verbose",
       {"-v", "add", "p.dpk", "near"},
       "count = 2\nNAME: a\nNAME: b\nPackage p.dpk would be too large: with source file near it "
       "comes to 4294967364 bytes" +
           limit,
       "qvpack: p.dpk: not changed\n"},
      {"add a file too large on its own",
       {"add", "p.dpk", "huge"},
       "Source file huge is too large: 4294967300 bytes" + limit,
       "qvpack: p.dpk: not changed\n"},
      {"add to a package with a record past its end",
       {"add", "past.dpk", "small"},
       "Package object a: its offsets 75..4294967295 lie outside the file.\n"
       "Object a cannot be taken from the source package.\n",
       "qvpack: past.dpk: not changed\n"},
      {"add to a package with a record that ends before it starts",
       {"add", "backwards.dpk", "small"},
       "Package object a: its last offset 10 lies before its first 1000.\n"
       "Object a cannot be taken from the source package.\n",
       "qvpack: backwards.dpk: not changed\n"},
      {"compress a file past a 32-bit size",
       {"compress", "huge", "new.z"},
       "",
       "qvpack: huge: too large: a compressed object holds at most 4294967295 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Write("p.dpk", package);
    // Without a sanitizer, the program runs under a 1 MiB file-size limit and a 1 GiB address
    // space. Under AddressSanitizer, its allocation cap of 1024 MB, with allocations failing by
    // returning null, stands in for the address-space limit.
    ProgramResult result =
        kAddressSanitizer
            ? RunLimited(c.args, RLIMIT_FSIZE, 1 << 20,
                         {"ASAN_OPTIONS=max_allocation_size_mb=1024:allocator_may_return_null=1"})
            : RunPrepared(c.args, [] {
                rlimit files = {1 << 20, 1 << 20}, memory = {rlim_t(1) << 30, rlim_t(1) << 30};
                setrlimit(RLIMIT_FSIZE, &files);
                setrlimit(RLIMIT_AS, &memory);
              });
    // Exact output is checked. A refusal must name the source and the total size, and report that
    // the package was not written or not changed.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(Read("p.dpk"), package);
    // Neither output may appear, not even empty, because the refusal happens before anything is
    // opened for writing.
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.dpk")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("new.z")));
  }
}

// export and extract write into a directory that exists; they do not make one.
TEST_F(QvpackTest, OutputDirectoryMustExist) {
  Write("p.dpk", BackToBack({{"a", "alpha"}}));
  Write("file", "a file");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"extract", "p.dpk", "absent"}, "qvpack: absent: no such directory\n"},
      {{"export", "p.dpk", "absent", "a"}, "qvpack: absent: no such directory\n"},
      {{"extract", "p.dpk", "file/sub"}, "qvpack: file/sub: no such directory\n"},
      {{"extract", "p.dpk", "file"}, "qvpack: file: not a directory\n"},
      {{"export", "p.dpk", "file", "a"}, "qvpack: file: not a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    ProgramResult result = Run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // The program must not create the missing directory, and must not disturb the regular file it
    // was handed.
    EXPECT_FALSE(std::filesystem::exists(dir.File("absent")));
    EXPECT_EQ(Read("file"), "a file");
  }
}

// A stated size of 4 GiB over 5 MB of garbage: refused in one line, without allocating what the
// stream cannot fill, even in a 1 GiB address space.
TEST_F(QvpackTest, InflateNeverAllocatesTheStatedSize) {
  std::string garbage(5000000, '\0');
  std::mt19937 random(3);
  for (char& byte : garbage) byte = char(random());
  // The stated size is 0xFFFFFFFF, just under 4 GiB, over 5,000,000 random bytes that zlib cannot
  // decode.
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
  // A newline in a name would let it forge a second listing line. Control bytes and DEL must come
  // out as \xNN, a backslash is doubled so escapes stay unambiguous, and UTF-8 bytes pass through
  // unchanged.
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
  // The first byte is set to 'X', so the noise cannot start like a package, whose head begins
  // "DP".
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
    // No command may write into out, not even export or extract before they find out the input is
    // not a package.
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("out")));
  }
}

// Without -v a command prints one summary line; -v adds the rebuild's per-object lines.
TEST_F(QvpackTest, PerObjectLinesOnlyWhenVerbose) {
  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}}));
  Write("c", "gamma");
  // Without -v there is one line on standard output and nothing on standard error.
  ProgramResult quiet = Run({"add", "demo.dpk", "c"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(LineCount(quiet.out), 1u) << quiet.out;
  EXPECT_EQ(quiet.err, "");

  Write("demo.dpk", BackToBack({{"a", "alpha"}, {"b", "beta"}}));
  ProgramResult verbose = Run({"-v", "add", "demo.dpk", "c"});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  // With -v, the record count, each name and each size come first. Everything from the last "size
  // of the file" on is left out of the comparison.
  EXPECT_EQ(verbose.out.substr(0, verbose.out.rfind("size of the file")),
            "count = 2\nNAME: a\nNAME: b\nsize=5\nsize=4\n");
  EXPECT_EQ(Read("demo.dpk"), BackToBack({{"a", "alpha"}, {"b", "beta"}, {"c", "gamma"}}));
}

TEST_F(QvpackTest, HelpAndUsageLines) {
  // All three spellings print the usage to standard output with status 0. The text must also
  // describe symbolic links and the first-object-of-a-name rule.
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
  // Usage errors exit with 2, apart from the 1 that the refusals elsewhere in this file use. Each
  // usage error is one line, or two with the usage of the command.
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "qvpack: unknown command \"pack\"; qvpack --help lists the commands\n");
  ProgramResult missing = Run({"extract", "demo.dpk"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "qvpack extract: wrong number of arguments\nusage: qvpack [-v] extract PACKAGE DIR\n");
}

}  // namespace
