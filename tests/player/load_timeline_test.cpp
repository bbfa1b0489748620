// The timeline and music sections read from small documents written by the document builder:
// every form an item, its projection and its fog can take, checked field by field in the block,
// with the fields the loader must not write pre-filled with a marker.
#include "player/load_timeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/timeline.h"
#include "player/document_read.h"
#include "player/xml_memory.h"
#include "support/document_xml.h"
#include "support/pool_records.h"

namespace {

constexpr uint8_t kMarkByte = 0xA5;
constexpr uint32_t kMark = 0xA5A5A5A5;

std::unique_ptr<TimelineBlock> MarkedBlock() {
  auto block = std::make_unique<TimelineBlock>();
  memset(block.get(), kMarkByte, sizeof(TimelineBlock));
  return block;
}

// An item with constant camera values, a perspective of 60 degrees and no fog, unless given.
XmlNode Item(std::vector<std::pair<std::string, std::string>> attributes,
             std::vector<XmlNode> children = {}) {
  if (children.empty()) {
    for (int i = 0; i < 6; ++i) children.push_back(ParamXml("constant", "0"));
    children.push_back(ParamXml("perspective", "60", "fov"));
    children.push_back(Xml("fog", {{"type", "0"}}));
  }
  return Xml("item", std::move(attributes), std::move(children));
}

XmlNode Track(std::vector<XmlNode> items) { return Xml("track", {}, std::move(items)); }

struct Loaded {
  TiXmlDocument document;
  std::unique_ptr<TimelineBlock> block = MarkedBlock();
};

void LoadTimelineOf(const DocumentXml& xml, bool demo, Loaded* loaded) {
  std::string text = DocumentXmlText(xml);
  ASSERT_TRUE(TiXmlDocumentLoadFromString(&loaded->document, text.data(), int32_t(text.size()),
                                          TIXML_ENCODING_UNKNOWN));
  LoadTimeline(DocumentSection(&loaded->document, 13), loaded->block.get(), demo);
}

TEST(LoadTimeline, EveryItemFormFillsItsFields) {
  DocumentXml xml;
  std::vector<XmlNode> fogChildren = {ParamXml("dynamic", "8"), ParamXml("constant", "10"),
                                      ParamXml("constant", "200.5"),
                                      Xml("colour", {{"type", "anything"}, {"value", "3"}})};
  xml.Section(13).children = {
      Track({
          // Render to texture 12, curves and constants, a fov curve, fog mode 257 (stored as 1).
          Item({{"id", "7"},
                {"space_before", "10"},
                {"length", "90"},
                {"offset", "5"},
                {"type", "5"},
                {"rtex", "12"}},
               {ParamXml("constant", "1.5"), ParamXml("dynamic", "3"), ParamXml("", "-2"),
                ParamXml("Dynamic", "4.25"), ParamXml("constant", "1e3"), ParamXml("dynamic", "2x"),
                ParamXml("dynamic", "6", "fov"), Xml("fog", {{"type", "257"}}, fogChildren)}),
          // Mode 2 carries "rtex" but does not read it; orthographic leaves fov alone; fog 200 is
          // the signed byte -56, so its children are not read.
          Item({{"id", "0"},
                {"space_before", "0"},
                {"length", "100"},
                {"offset", "0"},
                {"type", "2"},
                {"rtex", "99"}},
               {ParamXml("c", "0"), ParamXml("c", "0"), ParamXml("c", "0"), ParamXml("c", "0"),
                ParamXml("c", "0"), ParamXml("c", "0"), ParamXml("ortographic", "33", "fov"),
                Xml("fog", {{"type", "200"}}, fogChildren)}),
      }),
      Track({}),  // a track without items still takes its index
      Track({
          Item(
              {{"id", "4"}, {"space_before", "0"}, {"length", "1"}, {"offset", "0"}, {"type", "0"}},
              {ParamXml("c", "0"), ParamXml("c", "0"), ParamXml("c", "0"), ParamXml("c", "0"),
               ParamXml("c", "0"), ParamXml("c", "0"), ParamXml("Dynamic", "75.5", "fov"),
               Xml("fog", {{"type", "-3"}}, fogChildren)}),
      }),
      Track({
          Item({{"id", "1"},
                {"space_before", "50"},
                {"length", "200"},
                {"offset", "0"},
                {"type", "3"}}),
          Item({{"id", "2"},
                {"space_before", "0"},
                {"length", "100"},
                {"offset", "0"},
                {"type", "3"}}),
      }),
  };
  Loaded loaded;
  testing::internal::CaptureStdout();
  LoadTimelineOf(xml, true, &loaded);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const TimelineBlock& b = *loaded.block;

  EXPECT_EQ(b.itemCount[0], 2u);
  EXPECT_EQ(b.itemCount[1], 0u);
  EXPECT_EQ(b.itemCount[2], 1u);
  EXPECT_EQ(b.itemCount[3], 2u);
  for (uint32_t t = 4; t < kTimelineTracks; ++t) EXPECT_EQ(b.itemCount[t], 0u) << t;

  uint32_t i = TimelineItemIndex(0, 0);
  EXPECT_EQ(b.sceneId[i], 7u);
  EXPECT_EQ(b.spaceBefore[i], 10u);
  EXPECT_EQ(b.length[i], 90u);
  EXPECT_EQ(b.offset[i], 5u);
  EXPECT_EQ(b.layerMode[i], 5u);
  EXPECT_EQ(b.layerParams[i][0], 12.0f);
  EXPECT_EQ(FloatBits(b.layerParams[i][1]), kMark);
  EXPECT_EQ(b.cameraX[i], FloatBits(1.5f));
  EXPECT_EQ(b.cameraXIsCurve[i], 0);
  EXPECT_EQ(b.cameraY[i], 3u);
  EXPECT_EQ(b.cameraYIsCurve[i], 1);
  EXPECT_EQ(b.cameraZ[i], FloatBits(-2.0f));
  EXPECT_EQ(b.cameraZIsCurve[i], 0);
  EXPECT_EQ(b.cameraRotX[i], FloatBits(4.25f));  // "Dynamic" is not "dynamic"
  EXPECT_EQ(b.cameraRotXIsCurve[i], 0);
  EXPECT_EQ(b.cameraRotY[i], FloatBits(1000.0f));
  EXPECT_EQ(b.cameraRotZ[i], 2u);  // digits followed by letters
  EXPECT_EQ(b.cameraRotZIsCurve[i], 1);
  EXPECT_EQ(b.projection[i], 2);
  EXPECT_EQ(b.fov[i], 6u);
  EXPECT_EQ(b.fogMode[i], 1);
  EXPECT_EQ(b.fogDensity[i], 8u);
  EXPECT_EQ(b.fogDensityIsCurve[i], 1);
  EXPECT_EQ(b.fogStart[i], FloatBits(10.0f));
  EXPECT_EQ(b.fogStartIsCurve[i], 0);
  EXPECT_EQ(b.fogEnd[i], FloatBits(200.5f));
  EXPECT_EQ(b.fogEndIsCurve[i], 0);
  EXPECT_EQ(b.fogColourMaterial[i], 3u);

  i = TimelineItemIndex(0, 1);
  EXPECT_EQ(b.layerMode[i], 2u);
  EXPECT_EQ(FloatBits(b.layerParams[i][0]), kMark);
  EXPECT_EQ(b.projection[i], 1);
  EXPECT_EQ(b.fov[i], kMark);
  EXPECT_EQ(b.fogMode[i], -56);
  EXPECT_EQ(b.fogDensity[i], kMark);
  EXPECT_EQ(b.fogColourMaterial[i], kMark);

  i = TimelineItemIndex(2, 0);
  EXPECT_EQ(b.sceneId[i], 4u);
  EXPECT_EQ(b.projection[i], 0);
  EXPECT_EQ(b.fov[i], FloatBits(75.5f));
  EXPECT_EQ(b.fogMode[i], -3);
  EXPECT_EQ(b.fogDensity[i], kMark);

  // Items laid end to end: (0, 100) and (100, 200) on track 0; (0, 250), (250, 350) on track 3.
  EXPECT_EQ(b.itemEnd[0][0], 100u);
  EXPECT_EQ(b.itemEnd[0][1], 200u);
  EXPECT_EQ(b.buckets[0][0], 0u);
  EXPECT_EQ(b.buckets[0][1], 1u);
  EXPECT_EQ(b.buckets[0][2], 1u);
  EXPECT_EQ(b.itemEnd[2][0], 1u);
  EXPECT_EQ(b.itemEnd[3][0], 250u);
  EXPECT_EQ(b.itemEnd[3][1], 350u);
  const uint32_t track3Buckets[5] = {0, 0, 0, 1, 0};
  for (int s = 0; s < 5; ++s) EXPECT_EQ(b.buckets[3][s], track3Buckets[s]) << s;
  // The demo document's block is cleared first, so the rest of the index is 0.
  EXPECT_EQ(b.itemEnd[3][2], 0u);
  EXPECT_EQ(b.buckets[31][1023], 0u);
}

// Items laid end to end, their ends summed in unsigned 32-bit arithmetic: a negative gap or length
// moves the end back. An item whose end, summed from the numbers as the document writes them,
// lies at or past 1024 seconds or before 0 is refused with one line, and so is the rest of its
// track.
TEST(LoadTimeline, ItemEndsAreSummedInThirtyTwoBitsWithinTheTrack) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> items;  // space_before, length
    std::vector<uint32_t> ends;                              // of the items loaded
    std::string line;
  };
  const Case cases[] = {
      {"a negative gap overlaps the previous item",
       {{"0", "200"}, {"-50", "100"}, {"0", "100"}},
       {200, 250, 350},
       ""},
      {"a negative length ends the item before its start",
       {{"0", "300"}, {"0", "-100"}, {"10", "40"}},
       {300, 200, 250},
       ""},
      {"an end at 1024 seconds",
       {{"0", "102300"}, {"0", "100"}, {"0", "1"}},
       {102300},
       "demo.xmlz: timeline track 1 section, element 2: ends at 102400, past the 1024 seconds a "
       "track holds; the rest of the track is left out\n"},
      // 100 + 2 x 2147483647 is 98 in 32 bits.
      {"an end that wraps back into range past 2^32",
       {{"0", "100"}, {"2147483647", "2147483647"}},
       {100},
       "demo.xmlz: timeline track 1 section, element 2: ends at 4294967394, past the 1024 seconds "
       "a track holds; the rest of the track is left out\n"},
      // 100 - 2 x 2147483648 is 100 in 32 bits.
      {"an end that wraps back into range below 0",
       {{"0", "100"}, {"-2147483648", "-2147483648"}},
       {100},
       "demo.xmlz: timeline track 1 section, element 2: ends at -4294967196, before the track's "
       "start; the rest of the track is left out\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<XmlNode> items;
    for (const auto& [gap, length] : c.items)
      items.push_back(Item({{"id", "1"},
                            {"space_before", gap},
                            {"length", length},
                            {"offset", "0"},
                            {"type", "0"}}));
    DocumentXml xml;
    xml.Section(13).children = {Track(items)};
    Loaded loaded;
    testing::internal::CaptureStdout();
    LoadTimelineOf(xml, true, &loaded);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    ASSERT_EQ(loaded.block->itemCount[0], c.ends.size());
    for (size_t n = 0; n < c.ends.size(); ++n) EXPECT_EQ(loaded.block->itemEnd[0][n], c.ends[n]);
  }
}

TEST(LoadTimeline, TheLoadingDocumentsBlockIsNotClearedAgain) {
  DocumentXml xml;
  xml.Section(13).children = {Track({Item(
      {{"id", "1"}, {"space_before", "0"}, {"length", "100"}, {"offset", "0"}, {"type", "0"}})})};
  Loaded loaded;
  TimelineBlockClear(loaded.block.get());
  loaded.block->itemCount[5] = 2;
  loaded.block->itemEnd[5][1] = 400;
  LoadTimelineOf(xml, false, &loaded);
  EXPECT_EQ(loaded.block->itemCount[0], 1u);
  EXPECT_EQ(loaded.block->itemCount[5], 2u);
  EXPECT_EQ(loaded.block->itemEnd[5][1], 400u);
}

TEST(LoadTimeline, MusicSectionNamesTheFile) {
  struct Case {
    const char* name;
    bool withMusicSection;
    std::vector<std::pair<std::string, std::string>> attributes;
    const char* file;  // null: no music
    const char* line;
  } cases[] = {
      {"file given", true, {{"file", "tune.xm"}}, "tune.xm", ""},
      {"no file attribute: silent, no music", true, {{"name", "tune.xm"}}, nullptr, ""},
      {"no node after the timeline",
       false,
       {},
       nullptr,
       "demo.xmlz: music section: missing; playing without music\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentXml xml;
    xml.Section(14).attributes = c.attributes;
    if (!c.withMusicSection) xml.sections.pop_back();
    std::string text = DocumentXmlText(xml);
    TiXmlDocument document;
    ASSERT_TRUE(TiXmlDocumentLoadFromString(&document, text.data(), int32_t(text.size()),
                                            TIXML_ENCODING_UNKNOWN));
    testing::internal::CaptureStdout();
    const char* file = LoadMusicSection(&document);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    if (c.file) {
      EXPECT_STREQ(file, c.file);
    } else {
      EXPECT_EQ(file, nullptr);
    }
  }
}

}  // namespace
