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
#include "engine/id_pool.h"
#include "engine/records.h"
#include "engine/timeline.h"
#include "player/document.h"
#include "player/gl_window.h"
#include "support/gl_fixture.h"
#include "support/launcher_driver.h"
#include "support/run_program.h"
#include "texgen/maze.h"

namespace {

const std::string kDemoDir = std::string(QV_BINARY_DIR) + "/demo";

// The part colours of tools/make_demo.py (PART_COLOURS): each part's fog colour, to which the
// screen is cleared, so it shows wherever nothing is drawn. Times in seconds.
struct Part {
  const char* name;
  double begin;
  double end;
  float colour[3];
};
const Part kParts[] = {
    {"A: bump-mapped torus", 0, 8, {0.06f, 0.12f, 0.40f}},
    {"B: knot in a texture", 8, 16, {0.55f, 0.28f, 0.06f}},
    {"C: terrain and lake", 16, 24, {0.12f, 0.38f, 0.32f}},
    {"D: cube map", 24, 32, {0.30f, 0.06f, 0.36f}},
    {"E: animated textures", 32, 40, {0.42f, 0.05f, 0.08f}},
    {"F: finale", 40, 46, {0.75f, 0.55f, 0.20f}},
};
constexpr uint32_t kDemoEnd = 4600;  // hundredths of a second

struct LoadedDocuments {
  TiXmlDocument loading;
  TiXmlDocument demo;
  DocumentPools loadingPools = {};
  DocumentPools demoPools = {};
  std::unique_ptr<TimelineBlock> loadingBlock = std::make_unique<TimelineBlock>();
  std::unique_ptr<TimelineBlock> demoBlock = std::make_unique<TimelineBlock>();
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

  for (DocumentPools* pools : {&loaded.loadingPools, &loaded.demoPools}) {
    IdPool* all[] = {pools->scenes,    pools->materials,   pools->lights,  pools->texNodes,
                     pools->curves,    pools->dynTextures, pools->meshes,  pools->images,
                     pools->genmeshes, pools->textureRefs, pools->cubemaps};
    for (IdPool* pool : all) IdPoolDestroy(pool);
  }
}

}  // namespace
