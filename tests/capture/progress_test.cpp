// The progress line's text and when it is written: one plain line at each tenth of the total into
// a file or a pipe, a line redrawn in place on a terminal (a pseudo-terminal here) and finished by
// ProgressEnd, and the lines a whole capture leaves on standard error. The speed and the time left
// depend on the machine, so only their format is checked.
#include "capture/progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_demo.h"
#include "support/run_program.h"

namespace {

// A guard against a hung program, not a measure: a capture here takes seconds.
constexpr int kRunTimeoutSeconds = 300;

// The text split after every "\r" and "\n".
std::vector<std::string> TextPieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    end = end == std::string::npos ? text.size() : end + 1;
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

// The text's pieces, a progress line as its machine-independent part and its ending ("frame 3 of
// 25 (12%)\n"); any other piece is kept as it is, so that a comparison shows it. Spaces after a
// line are the cover of a longer line drawn before it on a terminal.
std::vector<std::string> ProgressPieces(const std::string& text) {
  static const std::regex line(
      "qvcapture: (frame \\d+ of \\d+ \\(\\d+%\\)), \\d+\\.\\d fps, \\d+:[0-5]\\d left *([\r\n])");
  std::vector<std::string> pieces;
  for (const std::string& piece : TextPieces(text)) {
    std::smatch match;
    pieces.push_back(std::regex_match(piece, match, line) ? match.str(1) + match.str(2) : piece);
  }
  return pieces;
}

// Everything written to a stream that is a file.
std::string StreamText(FILE* stream) {
  fflush(stream);
  rewind(stream);
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  fseek(stream, 0, SEEK_END);
  return text;
}

TEST(ProgressPlain, OneLineAtEachTenthOfTheTotal) {
  struct Case {
    const char* name;
    uint32_t total;
    uint32_t frames;  // ProgressFrame is called with 1, 2, ..., frames
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"TenFrames",
       10,
       10,
       {"frame 1 of 10 (10%)\n", "frame 2 of 10 (20%)\n", "frame 3 of 10 (30%)\n",
        "frame 4 of 10 (40%)\n", "frame 5 of 10 (50%)\n", "frame 6 of 10 (60%)\n",
        "frame 7 of 10 (70%)\n", "frame 8 of 10 (80%)\n", "frame 9 of 10 (90%)\n",
        "frame 10 of 10 (100%)\n"}},
      // A tenth is reached at the first frame at or past it; the percentage is rounded down.
      {"TwentyFiveFrames",
       25,
       25,
       {"frame 3 of 25 (12%)\n", "frame 5 of 25 (20%)\n", "frame 8 of 25 (32%)\n",
        "frame 10 of 25 (40%)\n", "frame 13 of 25 (52%)\n", "frame 15 of 25 (60%)\n",
        "frame 18 of 25 (72%)\n", "frame 20 of 25 (80%)\n", "frame 23 of 25 (92%)\n",
        "frame 25 of 25 (100%)\n"}},
      // Fewer frames than tenths: a frame that passes two tenths writes one line.
      {"SevenFrames",
       7,
       7,
       {"frame 1 of 7 (14%)\n", "frame 2 of 7 (28%)\n", "frame 3 of 7 (42%)\n",
        "frame 4 of 7 (57%)\n", "frame 5 of 7 (71%)\n", "frame 6 of 7 (85%)\n",
        "frame 7 of 7 (100%)\n"}},
      {"EndsBeforeTheTotal",
       20,
       7,
       {"frame 2 of 20 (10%)\n", "frame 4 of 20 (20%)\n", "frame 6 of 20 (30%)\n"}},
      // Past the total every frame is the last one expected: the last tenth is not written again.
      {"FramesPastTheTotal",
       4,
       7,
       {"frame 1 of 4 (25%)\n", "frame 2 of 4 (50%)\n", "frame 3 of 4 (75%)\n",
        "frame 4 of 4 (100%)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    CaptureProgress progress;
    ProgressStart(&progress, stream, c.total);
    for (uint32_t frame = 1; frame <= c.frames; ++frame) ProgressFrame(&progress, frame);
    const std::string text = StreamText(stream);
    EXPECT_EQ(ProgressPieces(text), c.lines) << text;
    ProgressEnd(&progress, c.frames);
    EXPECT_EQ(StreamText(stream), text) << "ProgressEnd wrote to a file";
    fclose(stream);
  }
}

// A pseudo-terminal in raw mode (no "\n" to "\r\n"): the progress writes to `stream`, its slave
// side, and a thread reads everything that arrives on the master side until the slave is closed.
struct PseudoTerminal {
  int master = -1;
  FILE* stream = nullptr;
  std::string text;
  std::thread reader;

  PseudoTerminal() {
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    stream = fdopen(slave, "w");
    reader = std::thread([this] {
      char buffer[4096];
      ssize_t got;
      while ((got = read(master, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    });
  }
  // Closes the slave side and returns everything written to it.
  const std::string& Finish() {
    if (stream) fclose(stream);
    stream = nullptr;
    if (reader.joinable()) reader.join();
    return text;
  }
  ~PseudoTerminal() {
    Finish();
    if (master >= 0) close(master);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
};

// On a terminal the line is redrawn in place, at most every 100 ms (how many redraws that gives
// depends on the machine, so only the bound is checked), always at the last frame expected, and
// ProgressEnd ends it with the count it is given. Each line covers the whole of the one before, so
// a shorter line (a speed of 9.9 fps after 10.0, 9:59 left after 10:00) leaves nothing of it.
TEST(ProgressTerminal, RedrawsInPlaceAndEndsTheLine) {
  struct Case {
    const char* name;
    uint32_t total;
    uint32_t frames;                // ProgressFrame is called with 1, 2, ..., frames
    uint32_t ended;                 // then ProgressEnd with this count
    std::vector<std::string> last;  // the pieces that end the text
  };
  const Case cases[] = {
      {"AllFrames", 200, 200, 200, {"frame 200 of 200 (100%)\r", "frame 200 of 200 (100%)\n"}},
      {"FramesPastTheTotal",
       3,
       5,
       5,
       {"frame 3 of 3 (100%)\r", "frame 4 of 4 (100%)\r", "frame 5 of 5 (100%)\r",
        "frame 5 of 5 (100%)\n"}},
      {"EndsBeforeTheTotal", 100, 3, 3, {"frame 3 of 100 (3%)\n"}},
      // The closing line is shorter than the redraw before it.
      {"EndedWithFewerFrames", 10, 10, 3, {"frame 10 of 10 (100%)\r", "frame 3 of 10 (30%)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal terminal;
    ASSERT_NE(terminal.stream, nullptr);
    const auto start = std::chrono::steady_clock::now();
    CaptureProgress progress;
    ProgressStart(&progress, terminal.stream, c.total);
    for (uint32_t frame = 1; frame <= c.frames; ++frame) ProgressFrame(&progress, frame);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ProgressEnd(&progress, c.ended);
    const std::string& text = terminal.Finish();

    const std::vector<std::string> pieces = ProgressPieces(text);
    ASSERT_GE(pieces.size(), c.last.size()) << text;
    EXPECT_EQ(std::vector<std::string>(pieces.end() - c.last.size(), pieces.end()), c.last) << text;
    // Every earlier piece is a redraw of a frame before the last one expected, 100 ms apart.
    const size_t earlier = pieces.size() - c.last.size();
    for (size_t i = 0; i < earlier; ++i) {
      EXPECT_TRUE(pieces[i].back() == '\r' && pieces[i].find("(100%)") == std::string::npos)
          << pieces[i];
    }
    EXPECT_LE(earlier, size_t(elapsed / std::chrono::milliseconds(100)) + 1) << text;
    // A piece reaches at least as far as the text of the one before (its spaces are blank).
    const std::vector<std::string> drawn = TextPieces(text);
    for (size_t i = 1; i < drawn.size(); ++i) {
      const size_t before = drawn[i - 1].find_last_not_of(" \r\n") + 2;
      EXPECT_GE(drawn[i].size(), before) << testing::PrintToString(drawn[i]) << " leaves part of "
                                         << testing::PrintToString(drawn[i - 1]);
    }
  }
}

// A capture whose total is known exactly (--to before the demo's end: 20 frames) writes, with its
// standard error in a file, one line at each tenth and then the closing line.
TEST(ProgressCapture, StandardErrorInAFileHoldsTenLinesAndTheClosingLine) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), RampDemoPackage("tone.ogg")));
  ASSERT_TRUE(WriteFileBytes(dir.File("tone.ogg"),
                             ReadFileBytes(QV_SOURCE_DIR "/tests/data/music/tone.ogg")));
  const ProgramResult run = RunProgram(
      QV_CAPTURE_EXE,
      {"--size", "32x24", "--no-antialiasing", "--from", "2", "--to", "4", "--fps", "10", "out"},
      dir.path, {}, kRunTimeoutSeconds);
  EXPECT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> expected = {
      "frame 2 of 20 (10%)\n",
      "frame 4 of 20 (20%)\n",
      "frame 6 of 20 (30%)\n",
      "frame 8 of 20 (40%)\n",
      "frame 10 of 20 (50%)\n",
      "frame 12 of 20 (60%)\n",
      "frame 14 of 20 (70%)\n",
      "frame 16 of 20 (80%)\n",
      "frame 18 of 20 (90%)\n",
      "frame 20 of 20 (100%)\n",
      "qvcapture: 20 frames from 2.000 s to 3.900 s written to out\n"};
  EXPECT_EQ(ProgressPieces(run.err), expected) << run.err;
}

}  // namespace
