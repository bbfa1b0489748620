// qvcapture started with standard streams closed, as a shell's `2>&-` or a service or job runner
// may start it: it runs as it does with them open on /dev/null, hands Xvfb and ffmpeg proper
// streams, and ends with its whole output. Each case closes descriptors in a forked child before
// exec; a capture that hangs is killed by a guard and fails its case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_demo.h"
#include "support/coloured_demo.h"
#include "support/document_xml.h"
#include "support/run_program.h"

namespace {

const std::string kMusicFile = QV_SOURCE_DIR "/tests/data/music/tone.ogg";
const std::string kXvfb = "/usr/bin/Xvfb";
const std::string kFfmpeg = "/usr/bin/ffmpeg";
const std::string kFfprobe = "/usr/bin/ffprobe";

// A guard against a hung program, not a measure: a capture here takes seconds.
constexpr int kRunTimeoutSeconds = 300;

// A grey full-screen grid on one item of 4 s with the music tone.ogg: from 3.8 s at 10 fps the
// capture draws the frames at 3.8, 3.9 and 4.0 s.
constexpr uint32_t kFrames = 3;
const std::vector<std::string> kCaptureArgs = {"--size", "32x24", "--from", "3.8", "--fps", "10"};

std::string DemoPackage() {
  DocumentXml xml = ColouredDemoXml(400, 0.5f, 0.5f, 0.5f);
  xml.Section(14).attributes = {{"file", "tone.ogg"}};
  return DocumentPackage({{"demo.xmlz", CompressedObjectBytes(DocumentXmlText(xml))}});
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t end; (end = text.find(separator, at)) != std::string::npos; at = end + 1) {
    parts.push_back(text.substr(at, end - at));
  }
  parts.push_back(text.substr(at));
  return parts;
}

// A stand-in for the program `real`, at DIR/NAME: each run appends to `record` one line
// "NAME|c0|c1|c2|o0|o1|o2|more", what the capture's descriptors 0, 1, 2 (its parent's) and its own
// lead to (empty when closed), and what its own descriptors above 2 lead to, each after a comma
// (the shell keeps its script and copies of its streams there), then runs the real program with
// the same arguments and streams.
void NotingStandIn(const ScratchDir& dir, const std::string& name, const std::string& real,
                   const std::string& record) {
  const std::string path = dir.File(name);
  std::string script = "#!/bin/sh\n";
  script += "line=" + name + "\n";
  script += "for pid in $PPID $$; do\n";
  script += "  for fd in 0 1 2; do line=\"$line|$(readlink /proc/$pid/fd/$fd)\"; done\n";
  script += "done\n";
  script += "more=\n";
  script += "for fd in /proc/$$/fd/*; do\n";
  script += "  [ \"${fd##*/}\" -gt 2 ] && more=\"$more,$(readlink $fd)\"\n";
  script += "done\n";
  script += "echo \"$line|$more\" >> '" + record + "'\n";
  script += "exec '" + real + "' \"$@\"\n";
  WriteFileBytes(path, script);
  chmod(path.c_str(), 0755);
}

// `fd` moved above 2, close-on-exec: this test program may itself run with a standard stream
// closed, and a source that were 0, 1 or 2 would be undone by the child's own set-up.
int DescriptorAboveStandard(int fd) {
  const int moved = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (fd >= 0) close(fd);
  return moved;
}

struct StreamsCase {
  const char* name;
  bool closed[3];  // standard input, output, error
  const char* output;
};

void PrintTo(const StreamsCase& c, std::ostream* stream) { *stream << c.name; }

// qvcapture with `args` in `dir` and the environment entries `env` added, the descriptors the case
// names closed and the others on /dev/null (input) and the files `outPath` and `errPath`. Its exit
// status; -1 when it did not exit normally, or hung and was killed.
int RunCaptureWithStreamsClosed(const StreamsCase& c, const std::vector<std::string>& args,
                                const std::string& dir,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                const std::string& outPath, const std::string& errPath) {
  const int sources[3] = {
      DescriptorAboveStandard(open("/dev/null", O_RDONLY)),
      DescriptorAboveStandard(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)),
      DescriptorAboveStandard(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644))};
  for (int source : sources) {
    if (source < 0) {
      ADD_FAILURE() << "cannot open the child's streams";
      return -1;
    }
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int fd = 0; fd <= 2; ++fd) {
      if (c.closed[fd]) {
        close(fd);
      } else {
        dup2(sources[fd], fd);
      }
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    // As the other whole-program runs: no leak report from the player's by-design leftovers under
    // a sanitizer build, and SDL's X11 driver alone.
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(QV_CAPTURE_EXE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QV_CAPTURE_EXE, argv.data());
    _exit(127);
  }
  for (int source : sources) close(source);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }

  bool timedOut = false;
  const int status = ChildWait(pid, kRunTimeoutSeconds, &timedOut);
  if (timedOut) ADD_FAILURE() << "qvcapture did not end in " << kRunTimeoutSeconds << " s: killed";
  return status;
}

// The number of video frames in `path`, as ffprobe counts them.
std::string VideoFrames(const std::string& path) {
  ProgramResult probe =
      RunProgram(kFfprobe,
                 {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_read_frames", "-of", "csv=p=0", path},
                 "/", {}, kRunTimeoutSeconds);
  return probe.out;
}

class ClosedStreams : public ::testing::TestWithParam<StreamsCase> {};

TEST_P(ClosedStreams, CaptureRunsAsWithThemOnDevNull) {
  const StreamsCase& c = GetParam();
  const std::string output = c.output;
  const bool isVideo = output != "out";
  ScratchDir demo;
  ASSERT_TRUE(WriteFileBytes(demo.File("demo.dpk"), DemoPackage()));
  ASSERT_TRUE(WriteFileBytes(demo.File("tone.ogg"), ReadFileBytes(kMusicFile)));
  // Beside the demo: the stand-ins, their record, and the capture's output and error files.
  ScratchDir tools;
  const std::string record = tools.File("streams");
  NotingStandIn(tools, "Xvfb", kXvfb, record);
  NotingStandIn(tools, "ffmpeg", kFfmpeg, record);
  const char* path = getenv("PATH");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", tools.path + ":" + (path ? path : "/usr/bin:/bin")},
      {"QV_FFMPEG", tools.File("ffmpeg")}};
  std::vector<std::string> args = kCaptureArgs;
  args.push_back(output);

  const std::string outPath = tools.File("out");
  const std::string errPath = tools.File("err");
  const int status = RunCaptureWithStreamsClosed(c, args, demo.path, env, outPath, errPath);
  const std::string err = ReadFileBytes(errPath);
  EXPECT_EQ(status, 0) << err;

  // What the capture's standard streams led to when it started each program: the files given,
  // /dev/null in place of each closed one. Xvfb reads and writes nothing; ffmpeg reads the frames
  // from a pipe (then nothing, when it adds the sound) and writes its log to one file.
  const std::string captureStreams[3] = {"/dev/null", c.closed[1] ? "/dev/null" : outPath,
                                         c.closed[2] ? "/dev/null" : errPath};
  std::vector<std::string> lines = Split(ReadFileBytes(record), '\n');
  lines.pop_back();
  std::vector<std::string> programs;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> fields = Split(line, '|');
    ASSERT_EQ(fields.size(), 8u);
    programs.push_back(fields[0]);
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(fields[1 + fd], captureStreams[fd]) << "fd " << fd;
    if (fields[0] == "Xvfb") {
      EXPECT_EQ(fields[4] + fields[5] + fields[6], "/dev/null/dev/null/dev/null");
    } else {
      EXPECT_TRUE(fields[4] == "/dev/null" || fields[4].rfind("pipe:", 0) == 0);
      EXPECT_FALSE(fields[5].empty());
      EXPECT_EQ(fields[5], fields[6]);
    }
  }
  // Nothing of the capture's but its streams (and Xvfb's display pipe) reaches a program: not the
  // package nor the music, which the player opens without close-on-exec.
  for (const std::string& line : lines) {
    const std::string more = Split(line, '|')[7];
    EXPECT_EQ(more.find("/demo.dpk"), std::string::npos) << line;
    EXPECT_EQ(more.find("/tone.ogg"), std::string::npos) << line;
  }
  std::sort(programs.begin(), programs.end());
  const std::vector<std::string> started =
      isVideo ? std::vector<std::string>{"Xvfb", "ffmpeg", "ffmpeg"}
              : std::vector<std::string>{"Xvfb"};
  EXPECT_EQ(programs, started);
  ASSERT_EQ(status, 0);

  if (isVideo) {
    EXPECT_EQ(Entries(demo.path), (std::vector<std::string>{output, "demo.dpk", "tone.ogg"}));
    EXPECT_EQ(VideoFrames(demo.File(output)), std::to_string(kFrames) + "\n");
  } else {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < kFrames; ++i) names.push_back(FrameName(i));
    names.push_back("music.wav");
    EXPECT_EQ(Entries(demo.File(output)), names);
    EXPECT_EQ(Entries(demo.path), (std::vector<std::string>{"demo.dpk", output, "tone.ogg"}));
  }
  // Where standard error is open, it holds the closing line.
  if (!c.closed[2]) {
    EXPECT_NE(err.find("qvcapture: " + std::to_string(kFrames) + " frames from"), std::string::npos)
        << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedStreams,
    ::testing::Values(StreamsCase{"StderrClosed", {false, false, true}, "out"},
                      StreamsCase{"StderrClosedMp4", {false, false, true}, "clip.mp4"},
                      StreamsCase{"StdoutClosed", {false, true, false}, "out"},
                      StreamsCase{"StdoutClosedMp4", {false, true, false}, "clip.mp4"},
                      StreamsCase{"StdinClosed", {true, false, false}, "out"},
                      StreamsCase{"StdinClosedMp4", {true, false, false}, "clip.mp4"},
                      StreamsCase{"AllClosed", {true, true, true}, "out"},
                      StreamsCase{"AllClosedMp4", {true, true, true}, "clip.mp4"}),
    [](const ::testing::TestParamInfo<StreamsCase>& info) { return info.param.name; });

// A help text that cannot go where it must, standard output being closed, is an error, as a full
// device is: it is not taken to be written to the /dev/null that stands in for the closed stream.
TEST(ClosedStreamsHelp, HelpWithStandardOutputClosedEndsWithStatusOne) {
  ScratchDir empty;
  ScratchDir logs;
  const StreamsCase c{"StdoutClosed", {false, true, false}, ""};
  const int status = RunCaptureWithStreamsClosed(c, {"--help"}, empty.path, {}, logs.File("out"),
                                                 logs.File("err"));
  EXPECT_EQ(status, 1);
  const std::string err = ReadFileBytes(logs.File("err"));
  EXPECT_EQ(err.rfind("qvcapture: cannot write the help", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

}  // namespace
