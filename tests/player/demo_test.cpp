// The bundled demo (build/demo, made by tools/make_demo.py and packed by the build): both of its
// documents load without a single console line about a malformed element, its timeline keeps a
// scene on screen from the first frame to its end, and, played as a viewer plays it, it runs to
// its natural end with pictures that show each of its parts.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/curve.h"
#include "engine/dyntex.h"
#include "engine/id_pool.h"
#include "engine/mesh.h"
#include "engine/records.h"
#include "engine/timeline.h"
#include "player/document.h"
#include "player/document_read.h"
#include "player/gl_window.h"
#include "support/gl_fixture.h"
#include "support/launcher_driver.h"
#include "support/run_program.h"
#include "support/screen_grab.h"
#include "texgen/maze.h"

namespace {

const std::string kDemoDir = std::string(QV_BINARY_DIR) + "/demo";

// The part colours of tools/make_demo.py (PART_COLOURS): each part's fog colour, to which the
// screen is cleared, so it shows wherever nothing is drawn. Times in seconds.
struct DemoPart {
  const char* name;
  double begin;
  double end;
  float colour[3];
};
const DemoPart kDemoParts[] = {
    {"A: bump-mapped torus", 0, 8, {0.06f, 0.12f, 0.40f}},
    {"B: knot in a texture", 8, 16, {0.55f, 0.28f, 0.06f}},
    {"C: terrain and lake", 16, 24, {0.12f, 0.38f, 0.32f}},
    {"D: cube map", 24, 32, {0.30f, 0.06f, 0.36f}},
    {"E: animated textures", 32, 40, {0.42f, 0.05f, 0.08f}},
    {"F: finale", 40, 46, {0.75f, 0.55f, 0.20f}},
};
constexpr uint32_t kDemoEnd = 4600;  // hundredths of a second

// What the loaders leave for the process's end (mesh data, generated meshes, animated-texture
// states, graph images), released here so that the leak checker sees only real leaks.
void ReleaseDocumentPools(DocumentPools* pools) {
  for (uint32_t at = 1; pools->meshes && at <= pools->meshes->count; at++) {
    free(static_cast<Mesh*>(IdPoolGetAt(at, pools->meshes))->blob);
  }
  for (uint32_t at = 1; pools->genmeshes && at <= pools->genmeshes->count; at++) {
    Genmesh* g = static_cast<Genmesh*>(IdPoolGetAt(at, pools->genmeshes));
    GenmeshFree(g->kind, g->state, &g->mesh);
    free(g->state);
  }
  for (uint32_t at = 1; pools->dynTextures && at <= pools->dynTextures->count; at++) {
    DynTex* d = static_cast<DynTex*>(IdPoolGetAt(at, pools->dynTextures));
    DynTexStateFree(d->kind, d->width, d->height, d->bitsPerPixel, d->state);
    free(d->state);
  }
  for (uint32_t at = 1; pools->texNodes && at <= pools->texNodes->count; at++) {
    free(static_cast<TexNode*>(IdPoolGetAt(at, pools->texNodes))->image);
  }
  IdPool* all[] = {pools->scenes,    pools->materials,   pools->lights,  pools->texNodes,
                   pools->curves,    pools->dynTextures, pools->meshes,  pools->images,
                   pools->genmeshes, pools->textureRefs, pools->cubemaps};
  for (IdPool* pool : all) IdPoolDestroy(pool);
}

struct LoadedDocuments {
  TiXmlDocument loading;
  TiXmlDocument demo;
  DocumentPools loadingPools = {};
  DocumentPools demoPools = {};
  std::unique_ptr<TimelineBlock> loadingBlock = std::make_unique<TimelineBlock>();
  std::unique_ptr<TimelineBlock> demoBlock = std::make_unique<TimelineBlock>();
  ~LoadedDocuments() {
    ReleaseDocumentPools(&loadingPools);
    ReleaseDocumentPools(&demoPools);
  }
  bool loadingOk = false;
  bool demoOk = false;
  std::string lines;  // everything the loaders and the package reader printed
};

class BundledDemo : public GlTest {};

void LoadBundledDemo(LoadedDocuments* loaded) {
  ASSERT_TRUE(InitCosTable());
  MazeTilesInit();
  testing::internal::CaptureStdout();
  GlCaps caps = {};
  caps.textureUnits = 2;
  ASSERT_TRUE(DetectGlCaps(&caps, 1, 0, nullptr));
  TextureFormatTable formats;
  BuildTextureFormatTable(&formats);
  testing::internal::GetCapturedStdout();  // the capability report

  FILE* package = fopen((kDemoDir + "/demo.dpk").c_str(), "rb");
  ASSERT_NE(package, nullptr) << "build the demo_package target first";
  memset(loaded->loadingBlock.get(), 0, sizeof(TimelineBlock));
  testing::internal::CaptureStdout();
  loaded->loadingOk = LoadDocument(&loaded->loading, "loading.xmlz", &loaded->loadingPools,
                                   loaded->loadingBlock.get(), package, &caps, &formats, false);
  loaded->demoOk = LoadDocument(&loaded->demo, "demo.xmlz", &loaded->demoPools,
                                loaded->demoBlock.get(), package, &caps, &formats, true);
  loaded->lines = testing::internal::GetCapturedStdout();
  fclose(package);
}

// A frame that draws no scene ends the demo, so track 0 must name a scene at every time up to
// the end: items laid without gaps, each naming a scene of the pool.
void ExpectTrackZeroShowsAScene(const TimelineBlock& block, const IdPool* scenes,
                                uint32_t expectedEnd, const char* document) {
  SCOPED_TRACE(document);
  ASSERT_GT(block.itemCount[0], 0u);
  for (uint32_t n = 0; n < block.itemCount[0]; n++) {
    EXPECT_EQ(block.spaceBefore[n], 0u) << "item " << n;
    EXPECT_NE(IdPoolGet(block.sceneId[n], scenes), nullptr) << "item " << n;
  }
  EXPECT_EQ(block.itemEnd[0][block.itemCount[0] - 1], expectedEnd);
}

TEST_F(BundledDemo, BothDocumentsLoadWithoutAComplaintAndKeepASceneOnScreen) {
  LoadedDocuments loaded;
  LoadBundledDemo(&loaded);
  ASSERT_TRUE(loaded.loadingOk);
  ASSERT_TRUE(loaded.demoOk);
  EXPECT_EQ(loaded.lines, "");

  // The loading document's clock is the percentage loaded, 0 to 100.
  ExpectTrackZeroShowsAScene(*loaded.loadingBlock, loaded.loadingPools.scenes, 101, "loading");
  ExpectTrackZeroShowsAScene(*loaded.demoBlock, loaded.demoPools.scenes, kDemoEnd, "demo");

  // The music section names the music the build puts beside the package.
  const TiXmlNode* music = DocumentSection(&loaded.demo, kDocumentSections);
  ASSERT_NE(music, nullptr);
  ASSERT_NE(music->ToElement(), nullptr);
  const char* file = music->ToElement()->Attribute("file");
  ASSERT_NE(file, nullptr);
  struct stat info;
  EXPECT_EQ(stat((kDemoDir + "/" + file).c_str(), &info), 0) << file;
}

// The mean colour of a square patch, 0..255 a channel.
struct Mean {
  double rgb[3];
};
Mean PatchMean(const ScreenPicture& picture, int left, int top, int size) {
  Mean mean = {{0, 0, 0}};
  for (int y = top; y < top + size; y++) {
    for (int x = left; x < left + size; x++) {
      const uint8_t* p = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      for (int c = 0; c < 3; c++) mean.rgb[c] += p[c];
    }
  }
  for (double& c : mean.rgb) c /= size * size;
  return mean;
}

bool CloseTo(const Mean& mean, const float colour[3], double tolerance) {
  for (int c = 0; c < 3; c++) {
    if (std::fabs(mean.rgb[c] - colour[c] * 255.0) > tolerance) return false;
  }
  return true;
}

std::string Describe(const Mean& mean) {
  char text[64];
  snprintf(text, sizeof text, "(%.0f, %.0f, %.0f)", mean.rgb[0], mean.rgb[1], mean.rgb[2]);
  return text;
}

// The share of pixels that differ from `colour` by more than 40 in some channel.
double ShareDrawn(const ScreenPicture& picture, const float colour[3]) {
  size_t drawn = 0;
  size_t pixels = picture.rgb.size() / 3;
  for (size_t i = 0; i < pixels; i++) {
    for (int c = 0; c < 3; c++) {
      if (std::fabs(picture.rgb[i * 3 + c] - colour[c] * 255.0) > 40) {
        drawn++;
        break;
      }
    }
  }
  return pixels ? static_cast<double>(drawn) / pixels : 0;
}

double MeanDifference(const ScreenPicture& a, const ScreenPicture& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); i++) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / a.rgb.size();
}

using Clock = std::chrono::steady_clock;

// Plays the demo as a viewer does, on a screen of its own at 1024 x 768 (the launcher's default
// resolution, full screen): the launcher's Start, the loading screen, then the six parts. The
// demo's clock is not visible from outside, so its start is taken from the first picture in which
// the top-left corner shows part A's colour; each part starts with a short white flash, which
// fades within 0.4 s, so that picture comes about that long after the first frame.
TEST(BundledDemoRun, PlaysToItsEndShowingEachPartsColours) {
  PrivateXServer server("1024x768x24", {});
  ASSERT_FALSE(server.display.empty());
  LauncherSession session;
  ASSERT_TRUE(LauncherStart(&session, QV_PLAYER_EXE, {}, kDemoDir, {"SDL_AUDIODRIVER=dummy"},
                            server.display));
  LauncherClickStart(&session);
  const Clock::time_point pressed = Clock::now();

  constexpr double kFlashFade = 0.4;  // seconds from a part's start to its corner colour
  constexpr double kTolerance = 20;   // per channel, 0..255
  Clock::time_point start;
  bool started = false;
  while (Clock::now() - pressed < std::chrono::seconds(90)) {
    ScreenPicture picture = ScreenGrab(server.display);
    if (!picture.rgb.empty() &&
        CloseTo(PatchMean(picture, 8, 8, 24), kDemoParts[0].colour, kTolerance)) {
      start = Clock::now() - std::chrono::milliseconds(static_cast<int>(kFlashFade * 1000));
      started = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started) << "part A never appeared";
  printf("launcher press to first frame: about %.2f s\n",
         std::chrono::duration<double>(start - pressed).count());

  std::vector<ScreenPicture> pictures;
  for (const DemoPart& part : kDemoParts) {
    SCOPED_TRACE(part.name);
    const double moment = (part.begin + part.end) / 2;
    std::this_thread::sleep_until(start +
                                  std::chrono::milliseconds(static_cast<int>(moment * 1000)));
    ScreenPicture picture = ScreenGrab(server.display);
    ASSERT_EQ(picture.width, 1024);
    ASSERT_EQ(picture.height, 768);
    // Both top corners show the part's background; the scene covers a good share of the rest.
    Mean left = PatchMean(picture, 8, 8, 24);
    Mean right = PatchMean(picture, 1024 - 32, 8, 24);
    EXPECT_TRUE(CloseTo(left, part.colour, kTolerance)) << Describe(left);
    EXPECT_TRUE(CloseTo(right, part.colour, kTolerance)) << Describe(right);
    EXPECT_GT(ShareDrawn(picture, part.colour), 0.05);
    pictures.push_back(std::move(picture));
  }
  for (size_t a = 0; a < pictures.size(); a++) {
    for (size_t b = a + 1; b < pictures.size(); b++) {
      EXPECT_GT(MeanDifference(pictures[a], pictures[b]), 10)
          << kDemoParts[a].name << " and " << kDemoParts[b].name;
    }
  }

  ProgramResult run = LauncherFinish(&session, 90);
  // Nothing from the sanitizers, no console line about a malformed element, and the natural end.
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find(".xmlz:"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\nBenchmark result: "), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.size() >= 5 && run.out.substr(run.out.size() - 5) == "Bye!\n") << run.out;
}

}  // namespace
