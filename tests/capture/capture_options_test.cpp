// The capture's command line read into its options: the defaults, each option's value, seconds
// taken as decimal text to the millisecond, the aspect nearest to the size, the output's kind from
// its name, and the names refused as outputs with their line. Bad command lines and their status
// are checked on the program itself (capture_run_test).
#include "capture/capture_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/launcher.h"

namespace {

TEST(CaptureOptions, ReadsEachOptionOverItsDefault) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint32_t width;
    uint32_t height;
    float aspect;
    uint32_t fps;
    uint32_t fromMs;
    uint32_t toMs;
    int32_t antialiasing;
    int32_t useVbo;
    CaptureOutputKind kind;
  };
  const float wide = 16.0f / 9.0f;
  const Case cases[] = {
      {"OutputAlone", {"out"}, 1920, 1080, wide, 60, 0, kCaptureToEnd, 1, 1, kOutputDirectory},
      {"SizeOfFourToThree",
       {"--size", "320x240", "o"},
       320,
       240,
       4.0f / 3.0f,
       60,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      {"SizeNearestSixteenToTen",
       {"--size", "1300x800", "o"},
       1300,
       800,
       1.6f,
       60,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      {"SizeWiderThanAny",
       {"--size", "3000x1000", "o"},
       3000,
       1000,
       wide,
       60,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      {"AspectOverTheSizes",
       {"--aspect", "16:10", "--size", "320x240", "o"},
       320,
       240,
       1.6f,
       60,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      // Decimal text, not a binary fraction, whose product by 1000 falls short: 1.005 s is
      // 1005 ms, not 1004.
      {"SecondsToTheMillisecond",
       {"--from", "1.005", "--to", "4.001", "o"},
       1920,
       1080,
       wide,
       60,
       1005,
       4001,
       1,
       1,
       kOutputDirectory},
      {"SecondsWithoutWholePart",
       {"--from", ".5", "o"},
       1920,
       1080,
       wide,
       60,
       500,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      {"LowestFps",
       {"--fps", "1", "o"},
       1920,
       1080,
       wide,
       1,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      {"HighestFps",
       {"--fps", "100", "o"},
       1920,
       1080,
       wide,
       100,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      {"Switches",
       {"--no-vbo", "--no-antialiasing", "o"},
       1920,
       1080,
       wide,
       60,
       0,
       kCaptureToEnd,
       -1,
       -1,
       kOutputDirectory},
      {"Png", {"shot.png"}, 1920, 1080, wide, 60, 0, kCaptureToEnd, 1, 1, kOutputPng},
      {"Mp4", {"clip.mp4"}, 1920, 1080, wide, 60, 0, kCaptureToEnd, 1, 1, kOutputMp4},
      {"Mkv", {"clip.mkv"}, 1920, 1080, wide, 60, 0, kCaptureToEnd, 1, 1, kOutputMkv},
      // "--" ends the options: what follows is OUTPUT, even when it looks like an option.
      {"DashDashEndsTheOptions",
       {"--fps", "30", "--", "-x.mkv"},
       1920,
       1080,
       wide,
       30,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputMkv},
      {"OptionAfterDashDashIsTheOutput",
       {"--", "--help"},
       1920,
       1080,
       wide,
       60,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
      {"OtherExtensionIsADirectory",
       {"frames.d"},
       1920,
       1080,
       wide,
       60,
       0,
       kCaptureToEnd,
       1,
       1,
       kOutputDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words = {"qvcapture"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    CaptureOptions options;
    std::string error;
    ASSERT_EQ(CaptureParseOptions(int(argv.size()), argv.data(), &options, &error), kCaptureParsed)
        << error;
    EXPECT_EQ(options.width, c.width);
    EXPECT_EQ(options.height, c.height);
    ASSERT_LT(options.aspectRow, uint32_t(kAspectRatioCount));
    EXPECT_FLOAT_EQ(AspectRatios[options.aspectRow].value, c.aspect);
    EXPECT_EQ(options.fps, c.fps);
    EXPECT_EQ(options.fromMs, c.fromMs);
    EXPECT_EQ(options.toMs, c.toMs);
    EXPECT_EQ(options.antialiasing, c.antialiasing);
    EXPECT_EQ(options.useVbo, c.useVbo);
    EXPECT_EQ(options.outputKind, c.kind);
    EXPECT_EQ(options.output, c.args.back());
  }
}

TEST(CaptureOptions, OutputKindFollowsTheName) {
  struct Case {
    const char* path;
    CaptureOutputKind kind;
  };
  const Case cases[] = {
      {"frames", kOutputDirectory},     {"frames/", kOutputDirectory},
      {"shot.png", kOutputPng},         {"out/take.2.mp4", kOutputMp4},
      {"demo.mkv", kOutputMkv},         {"DEMO.MP4", kOutputMp4},
      {"Shot.Png", kOutputPng},         {"demo.mKv", kOutputMkv},
      {"demo.mp4.d", kOutputDirectory}, {"out.v2", kOutputDirectory},
      {"shots.png/", kOutputDirectory}, {"run.mp4/frames", kOutputDirectory},
  };
  for (const Case& c : cases) EXPECT_EQ(CaptureOutputKindOf(c.path), c.kind) << c.path;
}

// A name qvcapture cannot write is refused rather than taken as a directory of PNG frames.
TEST(CaptureOptions, RefusesOutputsItCannotWrite) {
  struct Case {
    const char* name;
    const char* output;
    const char* says;
  };
  const Case cases[] = {
      {"Video", "clip.webm", "cannot write \"clip.webm\""},
      {"VideoUpperCase", "CLIP.AVI", "cannot write \"CLIP.AVI\""},
      {"VideoInAPath", "out/take.Mov", "cannot write \"out/take.Mov\""},
      {"Picture", "shot.jpeg", "cannot write \"shot.jpeg\""},
      {"Sound", "music.wav", "cannot write \"music.wav\""},
      {"StandardOutput", "-", "standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string words[] = {"qvcapture", "--fps", "30", c.output};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
    CaptureOptions options;
    std::string error;
    EXPECT_EQ(CaptureParseOptions(4, argv, &options, &error), kCaptureBadUsage);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find("a directory, NAME.png, NAME.mp4 or NAME.mkv"), std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// A name that captures keep for their own files beside or inside an output (the next capture there
// removes it as its own leftover) is refused as an output, anywhere along the path; names that
// only look alike are outputs like any other.
TEST(CaptureOptions, RefusesNamesCapturesKeepForThemselves) {
  struct Case {
    const char* output;
    const char* kept;  // the name the line gives; null: the output is taken
  };
  const Case cases[] = {
      {"out/.qvcapture.partial-abc123", ".qvcapture.partial-abc123"},
      {"out/.qvcapture.partial-abc123/", ".qvcapture.partial-abc123"},
      {".qvcapture.lock", ".qvcapture.lock"},
      {".qvcapture.partial", ".qvcapture.partial"},
      {".r.mp4.lock", ".r.mp4.lock"},
      {"dir/.shot.PNG.partial-Zz9Zz9", ".shot.PNG.partial-Zz9Zz9"},
      {".qvcapture.partial-abc123/inside.mp4", ".qvcapture.partial-abc123"},
      {".notes.lock", nullptr},
      {"out/.qvcapture.partial-abc12", nullptr},
      {"qvcapture.lock", nullptr},
      {"frame-000001.png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::string words[] = {"qvcapture", c.output};
    char* argv[] = {words[0].data(), words[1].data()};
    CaptureOptions options;
    std::string error;
    const CaptureParseResult result = CaptureParseOptions(2, argv, &options, &error);
    if (!c.kept) {
      EXPECT_EQ(result, kCaptureParsed) << error;
      continue;
    }
    EXPECT_EQ(result, kCaptureBadUsage);
    EXPECT_NE(error.find("\"" + std::string(c.kept) + "\" is a name qvcapture keeps"),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
