// Reading documents: numbers and ParamValues, the compressed-object framing, the section walk by
// position, line ends, the progress frames drawn while the demo document loads, and what a
// malformed document does. Documents are written by the document builder and packed into a
// package file per test; the walk runs for real, in an OpenGL window.
#include "player/document.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/curve.h"
#include "engine/id_pool.h"
#include "engine/timeline.h"
#include "player/document_read.h"
#include "player/load_timeline.h"
#include "player/progress_frames.h"
#include "support/document_xml.h"
#include "support/gl_fixture.h"
#include "support/mesh_blob_bytes.h"
#include "support/player_run.h"
#include "support/pool_records.h"
#include "support/run_program.h"

namespace {

// Each case pairs a text with what strtol or strtod would give. Reading stops at the first
// character that cannot continue the number, and a text with no number gives 0. "0x10" gives 0, so
// only decimal digits are read. Integers out of range saturate at the int32 limits.
TEST(DocumentNumbers, IntegersAndRealsReadLikeStrtolAndStrtod) {
  struct IntCase {
    const char* text;
    int32_t value;
  } ints[] = {{"42", 42},
              {"  -7", -7},
              {"+5", 5},
              {"12abc", 12},
              {"abc", 0},
              {"", 0},
              {"3.9", 3},
              {"0x10", 0},
              {"99999999999", INT32_MAX},
              {"-99999999999", INT32_MIN}};
  for (const IntCase& c : ints) EXPECT_EQ(ParseIntText(c.text), c.value) << c.text;
  struct RealCase {
    const char* text;
    float value;
  } reals[] = {{"1e3", 1000.0f}, {"0.1", 0.1f}, {" -2.5x", -2.5f},
               {"abc", 0.0f},    {"1,5", 1.0f}, {"16777217", 16777216.0f}};
  // Floats are compared by bit pattern, so the exact rounding is checked. 16777217 is one more
  // than 2^24, which a float cannot hold, so it must round to 16777216. "1,5" stops at the comma
  // and gives 1.
  for (const RealCase& c : reals)
    EXPECT_EQ(FloatBits(ParseRealText(c.text)), FloatBits(c.value)) << c.text;
}

TEST(DocumentNumbers, ALocaleWithADecimalCommaDoesNotChangeThem) {
  ScratchDir dir;
  // localedef compiles a German locale into the scratch directory. LOCPATH then makes setlocale
  // look there, so the test does not depend on locales installed on the machine.
  std::string command = "localedef -i de_DE -f UTF-8 " + dir.File("de_DE.UTF-8") + " 2>/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  setenv("LOCPATH", dir.path.c_str(), 1);
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Under this locale strtod stops at the full stop and returns 1.0. If it returned 1.5, the
  // locale would not be active and the two checks below would prove nothing.
  ASSERT_EQ(strtod("1.5", nullptr), 1.0);  // the locale really reads a comma
  EXPECT_EQ(ParseRealText("1.5"), 1.5f);
  EXPECT_EQ(ParseIntText("1.500"), 1);
  // Restoring the C locale and clearing LOCPATH keeps later tests in the same process from reading
  // numbers with a decimal comma.
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

// In the dynamic form, only the exact type "dynamic" makes a curve, whose slot is the value read
// as an integer. In the static form, only the exact "static" makes a constant, whose slot holds
// the float's bits. Any other spelling takes the other branch, so "Static" with 3.7 becomes curve
// 3.
TEST(DocumentParamValue, BothFormsTellCurvesFromConstants) {
  struct Case {
    ParamForm form;
    const char* type;
    const char* value;
    uint32_t slot;
    bool isCurve;
  } cases[] = {
      {kParamFormDynamic, "dynamic", "7", 7, true},
      {kParamFormDynamic, "Dynamic", "7.5", FloatBits(7.5f), false},
      {kParamFormDynamic, "static", "-1e1", FloatBits(-10.0f), false},
      {kParamFormStatic, "static", "2.25", FloatBits(2.25f), false},
      {kParamFormStatic, "dynamic", "9", 9, true},
      {kParamFormStatic, "Static", "3.7", 3, true},
  };
  // The site supplies the document, section and element number that a failure line reports, as the
  // expected line below shows.
  DocumentSite site = {"demo.xmlz", "materials", 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    TiXmlElement element("p");
    element.SetAttribute("type", c.type);
    element.SetAttribute("value", c.value);
    uint32_t slot = 0;
    // isCurve starts as the opposite of the expected answer, so a call that never writes it fails
    // the check.
    bool isCurve = !c.isCurve;
    EXPECT_TRUE(ReadParamValue(&element, c.form, &site, &slot, &isCurve));
    EXPECT_EQ(slot, c.slot);
    EXPECT_EQ(isCurve, c.isCurve);
  }
  TiXmlElement noValue("p");
  noValue.SetAttribute("type", "static");
  // A non-zero slot and a true isCurve show that a failed read still clears both outputs.
  uint32_t slot = 5;
  bool isCurve = true;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ReadParamValue(&noValue, kParamFormStatic, &site, &slot, &isCurve));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "demo.xmlz: materials section, element 1: missing attribute \"value\"\n");
  EXPECT_EQ(slot, 0u);
  EXPECT_FALSE(isCurve);
}

// A package file holding the objects, opened for reading; closed and removed with the object.
struct PackageFile {
  ScratchDir dir;
  FILE* file = nullptr;
  // Writes the objects as a package in the scratch directory and opens it for reading; file stays
  // null if the open fails.
  explicit PackageFile(const PackageObjects& objects) {
    WriteFileBytes(dir.File("demo.dpk"), DocumentPackage(objects));
    file = fopen(dir.File("demo.dpk").c_str(), "rb");
  }
  // The destructor body runs before the members are destroyed, so the file is closed before the
  // scratch directory goes away.
  ~PackageFile() {
    if (file) fclose(file);
  }
};

// Three hundred equal bytes compress to a stream far shorter than the text, which the stated-size
// checks depend on.
const std::string kText(300, 'x');

// An object is a little-endian 32-bit stated size followed by a zlib stream, and the cases set one
// against the other. On any failure the read returns null, leaves the size as it was and prints
// one line naming the object.
TEST(CompressedObject, InflatesExactlyTheStatedSizeOrNothing) {
  std::string stream = ZlibCompress(kText);
  std::string damaged = stream;
  // XOR with 0x55 flips four bits of one byte in the middle of the stream, which inflating must
  // notice.
  damaged[damaged.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string object;
    std::string line;  // empty: the object reads back as kText
  } cases[] = {
      {"exact", CompressedObjectBytes(kText), ""},
      {"a byte after the stream", CompressedObjectBytes(kText) + '\0',
       "obj: the compressed stream is followed by 1 more bytes.\n"},
      {"stated one byte more", LittleEndian32(301) + stream,
       "obj: inflates to 300 bytes, not its stated 301.\n"},
      {"stated one byte less", LittleEndian32(299) + stream,
       "obj: inflates to more than its stated 299 bytes.\n"},
      {"stated gigabytes", LittleEndian32(0xC0000000u) + stream,
       ("obj: stated size 3221225472 cannot come from " + std::to_string(stream.size()) +
        " compressed bytes.\n")},
      {"damaged stream", LittleEndian32(300) + damaged,
       "obj: the compressed stream is damaged or cut short.\n"},
      {"cut short", LittleEndian32(300) + stream.substr(0, stream.size() - 5),
       "obj: the compressed stream is damaged or cut short.\n"},
      {"shorter than its size field", "ab", "obj: too short for a compressed object (2 bytes).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageFile package({{"obj", c.object}});
    // 12345 is a sentinel: every failing read must leave it untouched.
    uint32_t size = 12345;
    testing::internal::CaptureStdout();
    uint8_t* bytes = ReadCompressedObject(package.file, "obj", &size);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.line.empty()) {
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), kText);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(bytes, nullptr);
      EXPECT_EQ(size, 12345u);
      EXPECT_EQ(out, c.line);
    }
    // Freed on both branches; free on a null pointer does nothing.
    free(bytes);
  }
  // An empty text and a missing object.
  PackageFile package({{"empty", CompressedObjectBytes("")}});
  // An empty text is a valid object: the result is non-null with size 0. That sets it apart from a
  // missing object, which returns null.
  uint32_t size = 1;
  uint8_t* bytes = ReadCompressedObject(package.file, "empty", &size);
  EXPECT_NE(bytes, nullptr);
  EXPECT_EQ(size, 0u);
  free(bytes);
  testing::internal::CaptureStdout();
  // A name the package does not hold runs off the end of the object table, and the only output is
  // the table's own line.
  EXPECT_EQ(ReadCompressedObject(package.file, "none", &size), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "End of object table reached!\n");
}

// ---------------------------------------------------------------------------------------------
// Documents walked for real.

XmlNode Item(const std::string& id, const std::string& spaceBefore, const std::string& length) {
  // Each item carries eight children in a fixed order: six constant parameters, then the
  // perspective field of view, then the fog. The malformed cases below index into this order, with
  // the fog as child 8.
  std::vector<XmlNode> children;
  for (int i = 0; i < 6; ++i) children.push_back(ParamXml("constant", "0"));
  children.push_back(ParamXml("perspective", "60", "fov"));
  children.push_back(Xml("fog", {{"type", "0"}}));
  // The attribute order matters: the malformed cases erase by position, with index 2 being length
  // and index 3 being offset.
  return Xml("item",
             {{"id", id},
              {"space_before", spaceBefore},
              {"length", length},
              {"offset", "0"},
              {"type", "0"}},
             children);
}

// Track 0: scenes 1, 2 and 3 over (0, 100), (100, 160), (160, 260).
DocumentXml BaseDocument() {
  // An item's end is the previous end plus its space_before plus its length, so item 2 ends at 100
  // + 10 + 50 = 160 and item 3 at 160 + 0 + 100 = 260. Section 14 is the music section and names
  // its file.
  DocumentXml xml;
  xml.Section(13).children = {
      Xml("track", {}, {Item("1", "0", "100"), Item("2", "10", "50"), Item("3", "0", "100")})};
  xml.Section(14).attributes = {{"file", "tune.xm"}};
  return xml;
}

// Holds one load's result and its console output, and releases the pools when it goes out of scope
// so that nothing from one case outlives it.
struct LoadedDocument {
  bool ok = false;
  std::string out;
  DocumentPools pools = {};
  std::unique_ptr<TimelineBlock> block = std::make_unique<TimelineBlock>();
  TiXmlDocument document;
  ~LoadedDocument() { ReleaseDocumentPools(&pools); }
};

// Two texture units with every other capability zero, the same for every document walk here.
GlCaps TestCaps() {
  GlCaps caps = {};
  caps.textureUnits = 2;
  return caps;
}

// Loads `object` as the document; `more` are further objects of the package (meshes, images).
void Load(const std::string& object, bool demo, LoadedDocument* loaded,
          const PackageObjects& more = {}) {
  // The package stores the document under the name the loader looks for, followed by any extra
  // objects such as meshes and images.
  const char* name = DocumentName(demo);
  PackageObjects objects = {{name, object}};
  objects.insert(objects.end(), more.begin(), more.end());
  // The package is closed when Load returns, so LoadDocument must read everything it needs from it
  // during the call.
  PackageFile package(objects);
  // Zeroing the block first lets tests compare whole blocks byte for byte and see only what the
  // load wrote.
  memset(loaded->block.get(), 0, sizeof(TimelineBlock));
  GlCaps caps = TestCaps();
  TextureFormatTable formats = {};
  // The capture covers the load alone, so loaded->out holds exactly the lines the loader printed.
  testing::internal::CaptureStdout();
  loaded->ok = LoadDocument(&loaded->document, name, &loaded->pools, loaded->block.get(),
                            package.file, &caps, &formats, demo);
  loaded->out = testing::internal::GetCapturedStdout();
}

// True only when the load created all eleven pools. A load that fails before the walk leaves them
// null instead.
bool AllPoolsMade(const DocumentPools& p) {
  return p.scenes && p.materials && p.lights && p.texNodes && p.curves && p.dynTextures &&
         p.meshes && p.images && p.genmeshes && p.textureRefs && p.cubemaps;
}

class DocumentWalk : public GlTest {};

// The LF text is the reference: each variant must load silently and give a byte-identical timeline
// block.
TEST_F(DocumentWalk, CrLfLoneCrAndAZeroByteReadLikeTheLfText) {
  std::string lf = DocumentXmlText(BaseDocument());
  LoadedDocument plain;
  Load(CompressedObjectBytes(lf), false, &plain);
  ASSERT_TRUE(plain.ok) << plain.out;
  EXPECT_EQ(plain.out, "");
  EXPECT_TRUE(AllPoolsMade(plain.pools));
  EXPECT_EQ(plain.block->itemCount[0], 3u);
  // The zero-byte case is eight bytes, a NUL and then "<broken". The expected silent load shows
  // the text after the NUL never reaches the parser.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"CR LF", DocumentXmlText(BaseDocument(), "\r\n")},
      {"lone CR", DocumentXmlText(BaseDocument(), "\r")},
      {"zero byte, then more", lf + std::string("\0<broken", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedDocument loaded;
    Load(CompressedObjectBytes(c.text), false, &loaded);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.out, "");
    // memcmp works on whole blocks because Load zeroed both of them first, so unused slots match
    // as well.
    EXPECT_EQ(memcmp(loaded.block.get(), plain.block.get(), sizeof(TimelineBlock)), 0);
  }
}

TEST_F(DocumentWalk, TheFirstTopLevelNodeIsSkippedWhateverItIs) {
  // Without a declaration the first section element is the skipped node, so the music element
  // stands where the timeline is read.
  DocumentXml xml;
  // An empty declaration makes the first section element the first top-level node, so every
  // section shifts back one place. The music section's track is then read as the timeline.
  xml.declaration = "";
  xml.Section(14).children = {Xml("track", {}, {Item("9", "0", "100")})};
  LoadedDocument loaded;
  Load(CompressedObjectBytes(DocumentXmlText(xml)), true, &loaded);
  ASSERT_TRUE(loaded.ok);
  // Track 9's single item therefore lands in track 0.
  EXPECT_EQ(loaded.block->itemCount[0], 1u);
  EXPECT_EQ(loaded.block->sceneId[0], 9u);
}

// The progress-frame seam and tick seam: every draw is recorded, the clock moves 25 ms per read.
struct ProgressCall {
  // The first fields copy the draw call's arguments. backPixel and backDepth hold the back buffer
  // at entry, which is what the previous frame's swap and clear left there.
  TimelineBlock* block;
  const DocumentPools* pools;
  uint32_t time, width, height;
  float aspect;
  GlCaps caps;
  uint8_t backPixel[4];
  float backDepth;
};

// Every swap of the program passes here first: it counts the swap and keeps the colour of the
// back buffer it shows, then hands over to SDL.
int swapCount;
// Written by the swap hook: the bottom-left pixel of the back buffer just before the real swap.
uint8_t swappedPixel[4];
}  // namespace

// Defined with C linkage in the test program, this function stands in for SDL's own
// SDL_GL_SwapBuffers for callers in the process. dlsym with RTLD_NEXT finds the next definition,
// the real one, and the static keeps that lookup to the first call.
extern "C" void SDL_GL_SwapBuffers(void) {
  static auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
  ++swapCount;
  glReadBuffer(GL_BACK);
  // The pixel is read before the real swap so that it is the frame as drawn; after a swap the back
  // buffer's content is undefined.
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, swappedPixel);
  real();
}

namespace {

// These are globals because the recording draw is a plain function pointer with no context
// argument.
std::vector<ProgressCall> progressCalls;
uint32_t fakeNow;

// Returns the current fake time, then advances it by 25 ms, so each read sees a later clock.
uint32_t SteppingTicks() {
  uint32_t now = fakeNow;
  fakeNow += 25;
  return now;
}

uint32_t RecordingDraw(TimelineBlock* block, const DocumentPools* pools, uint32_t time,
                       uint32_t width, uint32_t height, float aspect, const GlCaps* caps) {
  ProgressCall call = {block, pools, time, width, height, aspect, *caps, {}, 0};
  // What the previous frame left behind: the clear that follows its swap.
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, call.backPixel);
  glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &call.backDepth);
  // This frame's picture is red; the clear that must follow the swap is blue at depth 0.25.
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 1, 1);
  glClearDepth(0.25);
  progressCalls.push_back(call);
  return 1;
}

TEST_F(DocumentWalk, ProgressFramesFollowTheFiftyMillisecondRule) {
  // Nine tracks are the elements loaded; the 191 children of the music section are counted but
  // never loaded, so the total is 200.
  DocumentXml xml;
  for (int t = 0; t < 9; ++t) xml.Section(13).children.push_back(Xml("track", {}, {}));
  for (int n = 0; n < 191; ++n) xml.Section(14).children.push_back(Xml("x"));
  std::string object = CompressedObjectBytes(DocumentXmlText(xml));

  // A made-up address that is never dereferenced. The recording draw only stores it, which lets
  // the test check that the target's block pointer is passed through.
  TimelineBlock* loadingBlock = reinterpret_cast<TimelineBlock*>(0x1000);
  DocumentPools loadingPools = {};
  GlCaps loadingCaps = TestCaps();
  // dot3 makes these caps differ from TestCaps, so the memcmp below proves that the target's caps,
  // not the document's, reach the draw.
  loadingCaps.dot3 = 1;
  ProgressFrameTarget target = {loadingBlock, &loadingPools, 640, 480, 1.6f, &loadingCaps};
  SetProgressFrameTarget(&target);
  // The hooks are swapped here and restored before the first ASSERT, so an early return cannot
  // leave them installed.
  ProgressFrameDraw savedDraw = progressFrameDraw;
  uint32_t (*savedTicks)() = progressTicks;
  progressFrameDraw = RecordingDraw;
  progressTicks = SteppingTicks;
  progressCalls.clear();
  fakeNow = 1000;
  swapCount = 0;

  LoadedDocument loadingDocument;
  Load(object, false, &loadingDocument);
  // With the demo flag false, the load draws no frame at all.
  EXPECT_TRUE(progressCalls.empty()) << "the loading document draws no progress frames";

  // Resetting the clock gives the demo load the same timing as the loading document had.
  fakeNow = 1000;
  LoadedDocument demo;
  Load(object, true, &demo);
  progressFrameDraw = savedDraw;
  progressTicks = savedTicks;
  SetProgressFrameTarget(nullptr);
  ASSERT_TRUE(demo.ok);

  // Ticks: 1000 before the lookup; elements at +25 and +50 (not more than 50 ms: no frame), +75
  // (a frame), then +100 after it, and so on: frames after elements 3, 6 and 9.
  ASSERT_EQ(progressCalls.size(), 3u);
  // One swap per progress frame.
  EXPECT_EQ(swapCount, 3);
  EXPECT_EQ(swappedPixel[0], 255) << "the swap shows the frame as drawn, before the clear";
  EXPECT_EQ(swappedPixel[2], 0);
  // A frame's time is the percentage loaded: elements done × 100 / 200 in integer arithmetic, so
  // 300/200 = 1, 600/200 = 3 and 900/200 = 4.
  const uint32_t times[3] = {3 * 100 / 200, 6 * 100 / 200, 9 * 100 / 200};
  for (size_t k = 0; k < progressCalls.size(); ++k) {
    SCOPED_TRACE(k);
    const ProgressCall& call = progressCalls[k];
    EXPECT_EQ(call.time, times[k]);
    EXPECT_EQ(call.block, loadingBlock);
    EXPECT_EQ(call.pools, &loadingPools);
    EXPECT_EQ(call.width, 640u);
    EXPECT_EQ(call.height, 480u);
    EXPECT_EQ(call.aspect, 1.6f);
    EXPECT_EQ(memcmp(&call.caps, &loadingCaps, sizeof(GlCaps)), 0);
    // The first frame has no earlier swap whose clear it could observe.
    if (k > 0) {
      EXPECT_EQ(call.backPixel[2], 255) << "colour was cleared after the swap";
      EXPECT_EQ(call.backPixel[0], 0);
      EXPECT_FLOAT_EQ(call.backDepth, 0.25f) << "depth was cleared after the swap";
    }
  }
  // Back to GL's default clear values, so later tests start from the usual state.
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
}

// Advances 100 ms per read, twice the 50 ms limit, so every element is followed by a frame.
uint32_t TickingTicks() {
  uint32_t now = fakeNow;
  fakeNow += 100;
  return now;
}

// Every element of sections 1 to 13 counts once toward the loading percentage, also one that is
// skipped as malformed; in the timeline each track is an element, and a 33rd track is not read
// and counts nothing. The clock moves 100 ms per read, so every element is followed by a frame,
// and the section 14 filler makes 100 counted nodes, so a frame's time is the count of elements
// loaded so far: the frames must come at 1, 2, 3 ... up to the section's element count.
TEST_F(DocumentWalk, EveryElementCountsOnceTowardTheProgress) {
  // An element every section skips: it has none of the attributes or children a loader needs.
  const XmlNode broken = Xml("broken");
  // Three groups, each with two constants and one curve reference.
  std::vector<XmlNode> lightGroups;
  for (int g = 0; g < 3; ++g)
    lightGroups.push_back(
        Xml("group", {},
            {ParamXml("constant", "0.5"), ParamXml("constant", "1"), ParamXml("dynamic", "1")}));
  const XmlNode light = Xml("light", {}, lightGroups);
  // A curve with a single segment of length 100 holding one value.
  const XmlNode curve =
      Xml("curve", {{"type", "0"}, {"loop_type", "0"}, {"loop_begin", "0"}, {"loop_end", "0"}},
          {Xml("segment", {{"type", "0"}, {"length", "100"}}, {XmlWithText("a", "1")})});
  // A cube map without face images: it gets no image, and counts.
  std::vector<std::pair<std::string, std::string>> cube = {{"texture_format", "0"}};
  // All six faces are named, but each is empty.
  for (const char* face : {"xp", "xn", "yp", "yn", "zp", "zn"}) cube.push_back({face, ""});
  // Thirty-three empty tracks; the fifth gets one item.
  std::vector<XmlNode> tracks(33, Xml("track"));
  tracks[4] = Xml("track", {}, {Item("1", "0", "100")});
  struct Case {
    const char* name;
    int section;
    std::vector<XmlNode> elements;
    uint32_t counted;  // frames expected, at times 1 .. counted
    uint32_t skipped;  // elements the section reports as malformed
  };
  // counted covers every element, broken ones included. skipped also covers elements that are well
  // formed but unusable: the mesh and image naming a missing object, the material without its
  // parameter, and the scene whose object lacks its attributes.
  const Case cases[] = {
      {"generator textures",
       1,
       {Xml("g", {{"type", "0"}}), broken, Xml("g", {{"type", "1"}})},
       3,
       1},
      {"texture graph",
       2,
       {Xml("n", {{"name", "out"}, {"type", "255"}, {"texture_format", "0"}},
            {XmlWithText("i", "2")}),
        broken,
        Xml("n", {{"name", "blur"}, {"type", "201"}, {"texture_format", "0"}},
            {XmlWithText("i", "0"), XmlWithText("output", "1")})},
       3,
       1},
      {"meshes",
       3,
       {Xml("m", {{"filename", "mesh"}}), Xml("m", {{"filename", "no such object"}}), broken},
       3,
       2},
      {"curves", 4, {curve, broken, curve}, 3, 1},
      {"lights", 5, {light, broken}, 2, 1},
      {"animated textures",
       6,
       {Xml("d",
            {{"name", "a"},
             {"type", "1"},
             {"texture_format", "0"},
             {"resolution", "64x64"},
             {"bpp", "8"}},
            {XmlWithText("p", "0")}),
        broken},
       2,
       1},
      {"image textures",
       7,
       {Xml("i", {{"filename", "image"}, {"texture_format", "0"}}), broken,
        Xml("i", {{"filename", "no such object"}, {"texture_format", "0"}})},
       3,
       2},
      {"cube maps", 8, {Xml("c", cube), broken}, 2, 1},
      {"texture references", 9, {Xml("r", {{"type", "1"}, {"id", "1"}}), broken}, 2, 1},
      {"materials",
       10,
       {Xml("m", {{"type", "0"}}, {ParamXml("static", "1", "p")}), broken,
        Xml("m", {{"type", "0"}})},
       3,
       2},
      {"generated meshes", 11, {Xml("g", {{"type", "1"}}, {XmlWithText("p", "0")}), broken}, 2, 1},
      {"scenes", 12, {Xml("s"), Xml("s", {}, {Xml("object", {{"type", "0"}})}), Xml("s")}, 3, 1},
      {"timeline: 32 tracks read, the 33rd not", 13, tracks, 32, 0},
  };
  // The mesh object is a framed mesh blob. The image is stored unframed as a binary PPM of 2 × 2
  // pixels, which is 12 bytes of pixel data.
  const PackageObjects more = {
      {"mesh", CompressedObjectBytes(MeshBlobBytes(MeshBlobSample(3, 1, 3)))},
      {"image", "P6\n2 2\n255\n" + std::string(12, '\x7f')}};

  ASSERT_TRUE(InitCosTable());  // as the run does before any document is read
  DocumentPools loadingPools = {};
  GlCaps loadingCaps = TestCaps();
  // No block is given, since the recording draw never reads it.
  ProgressFrameTarget target = {nullptr, &loadingPools, 64, 64, 1.0f, &loadingCaps};
  SetProgressFrameTarget(&target);
  ProgressFrameDraw savedDraw = progressFrameDraw;
  uint32_t (*savedTicks)() = progressTicks;
  progressFrameDraw = RecordingDraw;
  progressTicks = TickingTicks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentXml xml;
    xml.Section(c.section).children = c.elements;
    // Fillers pad the section 14 count so the total is 100, for example 3 elements plus 97
    // fillers, or 33 tracks plus 67. The percentage then equals the number of elements read.
    for (size_t n = c.elements.size(); n < 100; ++n)
      xml.Section(14).children.push_back(Xml("filler"));
    progressCalls.clear();
    fakeNow = 1000;
    LoadedDocument demo;
    Load(CompressedObjectBytes(DocumentXmlText(xml)), true, &demo, more);
    EXPECT_TRUE(demo.ok);
    size_t reports = 0;
    // Every report line contains " section, element ". The search restarts one past each hit, so
    // each occurrence is counted once.
    for (size_t at = 0; (at = demo.out.find(" section, element ", at)) != std::string::npos; ++at)
      ++reports;
    EXPECT_EQ(reports, c.skipped) << demo.out;
    EXPECT_EQ(progressCalls.size(), c.counted) << demo.out;
    // Bounded by both sizes, so a short list of calls is reported without reading past its end.
    for (uint32_t k = 0; k < c.counted && k < progressCalls.size(); ++k)
      EXPECT_EQ(progressCalls[k].time, k + 1) << "frame " << k;
  }
  progressFrameDraw = savedDraw;
  progressTicks = savedTicks;
  SetProgressFrameTarget(nullptr);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
}

// ---------------------------------------------------------------------------------------------
// Malformed documents: one line naming the document, the section and the element, then the
// element is left out or drawn as nothing while everything else loads as usual.

struct ItemSpan {
  uint32_t sceneId;
  uint32_t end;
};

struct MalformedCase {
  const char* name;
  std::function<std::string()> object;  // the framed document
  std::string line;                     // the whole console output
  bool loads;                           // false: nothing is walked, the pools stay null
  std::vector<ItemSpan> track0;         // what track 0 holds afterwards
  // Extra checks on the block. When present, they replace the empty-track checks that the test
  // loop would otherwise make.
  std::function<void(const TimelineBlock&)> more;
};

std::string Framed(const DocumentXml& xml) { return CompressedObjectBytes(DocumentXmlText(xml)); }

// n is zero-based: WithItem(1, ...) changes the second item of track 0, which failure lines call
// element 2.
DocumentXml WithItem(int n, const std::function<void(XmlNode*)>& change) {
  DocumentXml xml = BaseDocument();
  change(&xml.Section(13).children[0].children[n]);
  return xml;
}

// Scene and end of each item when nothing is changed.
const std::vector<ItemSpan> kBaseTrack = {{1, 100}, {2, 160}, {3, 260}};

std::vector<MalformedCase> MalformedCases() {
  std::string text = DocumentXmlText(BaseDocument());
  // The raw stream is kept so that cases can pair it with a wrong stated size.
  std::string stream = ZlibCompress(text);
  std::vector<MalformedCase> cases = {
      {"stated size one more than the text",
       [=] { return LittleEndian32(uint32_t(text.size() + 1)) + stream; },
       "demo.xmlz: inflates to " + std::to_string(text.size()) + " bytes, not its stated " +
           std::to_string(text.size() + 1) + ".\n",
       false,
       {},
       nullptr},
      {"a byte after the stream",
       [=] { return CompressedObjectBytes(text) + "x"; },
       "demo.xmlz: the compressed stream is followed by 1 more bytes.\n",
       false,
       {},
       nullptr},
      {"stated size of gigabytes",
       [=] { return LittleEndian32(0xFFFFFFF0u) + stream; },
       "demo.xmlz: stated size 4294967280 cannot come from " + std::to_string(stream.size()) +
           " compressed bytes.\n",
       false,
       {},
       nullptr},
      {"text that does not parse",
       [] { return CompressedObjectBytes("<?xml ?>\n<a><b></a>\n"); },
       "demo.xmlz: does not parse: Error reading end tag. (row 2, column 7).\n",
       false,
       {},
       nullptr},
      {"document ends after five sections",
       [] {
         DocumentXml xml = BaseDocument();
         // Only five sections remain, so the sixth, animated textures, is missing. The load still
         // succeeds, with an empty timeline.
         xml.sections.resize(5);
         return Framed(xml);
       },
       "demo.xmlz: animated textures section: missing; the document ends before it\n",
       true,
       {},
       nullptr},
      {"a comment where a section stands",
       [] {
         std::string t = DocumentXmlText(BaseDocument());
         // "<curves />" is ten characters, which is the length replaced.
         size_t at = t.find("<curves />");
         return CompressedObjectBytes(t.replace(at, 10, "<!-- curves -->"));
       },
       "demo.xmlz: curves section: is not an element; read as empty\n", true, kBaseTrack, nullptr},
      {"item without its offset",
       [] {
         // Index 3 is offset. The item keeps its place but becomes scene 0, so its end stays at
         // 160.
         return Framed(WithItem(
             1, [](XmlNode* item) { item->attributes.erase(item->attributes.begin() + 3); }));
       },
       "demo.xmlz: timeline track 1 section, element 2: missing attribute \"offset\"\n",
       true,
       {{1, 100}, {0, 160}, {3, 260}},
       nullptr},
      {"item without its length: its span is its gap",
       [] {
         // Index 2 is length. The item then spans only its gap of 10 and ends at 110, and item 3
         // moves to end at 210.
         return Framed(WithItem(
             1, [](XmlNode* item) { item->attributes.erase(item->attributes.begin() + 2); }));
       },
       "demo.xmlz: timeline track 1 section, element 2: missing attribute \"length\"\n",
       true,
       {{1, 100}, {0, 110}, {3, 210}},
       nullptr},
      {"item with seven children",
       [] { return Framed(WithItem(1, [](XmlNode* item) { item->children.pop_back(); })); },
       "demo.xmlz: timeline track 1 section, element 2: the fog element (child 8) is missing\n",
       true,
       {{1, 100}, {0, 160}, {3, 260}},
       nullptr},
      {"text where the camera elements are expected",
       [] {
         return Framed(WithItem(1, [](XmlNode* item) {
           // With the children gone and text set, the item's first child is a text node rather
           // than an element.
           item->children.clear();
           item->text = "0 0 0";
         }));
       },
       "demo.xmlz: timeline track 1 section, element 2: the camera x (child 1) is not an "
       "element\n",
       true,
       {{1, 100}, {0, 160}, {3, 260}},
       nullptr},
      {"fog of mode 1 with three children",
       [] {
         return Framed(WithItem(1, [](XmlNode* item) {
           // Fog mode 1 needs a fourth child, the colour, so three children fall one short.
           item->children[7] = Xml("fog", {{"type", "1"}},
                                   {ParamXml("c", "1"), ParamXml("c", "2"), ParamXml("c", "3")});
         }));
       },
       "demo.xmlz: timeline track 1 section, element 2: the fog colour (child 4) is missing\n",
       true,
       {{1, 100}, {0, 160}, {3, 260}},
       nullptr},
      {"camera value without its value attribute",
       [] {
         return Framed(WithItem(1, [](XmlNode* item) {
           // The third camera value loses its value attribute, which makes the whole item drawn as
           // nothing.
           item->children[2] = Xml("param", {{"type", "dynamic"}});
         }));
       },
       "demo.xmlz: timeline track 1 section, element 2: missing attribute \"value\"\n",
       true,
       {{1, 100}, {0, 160}, {3, 260}},
       [](const TimelineBlock& b) {
         EXPECT_EQ(b.layerMode[1], 2u);  // an item drawn as nothing touches no target
         EXPECT_EQ(b.fogMode[1], 0);
         EXPECT_EQ(b.cameraZIsCurve[1], 0);
       }},
      {"item ending past 1024 seconds",
       [] {
         // A length of 102300 gives an end of 100 + 10 + 102300 = 102410, past the 102400
         // hundredths in 1024 seconds. That item and every later one in the track are dropped.
         return Framed(WithItem(1, [](XmlNode* item) { item->attributes[2].second = "102300"; }));
       },
       "demo.xmlz: timeline track 1 section, element 2: ends at 102410, past the 1024 seconds a "
       "track holds; the rest of the track is left out\n",
       true,
       {{1, 100}},
       nullptr},
      {"timeline without tracks",
       [] {
         DocumentXml xml = BaseDocument();
         xml.Section(13).children.clear();
         return Framed(xml);
       },
       "demo.xmlz: timeline section: holds no track\n",
       true,
       {},
       nullptr},
      {"a comment where the first track stands",
       [] {
         std::string t = DocumentXmlText(BaseDocument());
         size_t at = t.find("<track>");
         // The comment inserted before the first track becomes the timeline's first node and is
         // read as an empty track, so the real track moves to index 1.
         return CompressedObjectBytes(t.insert(at, "<!-- track -->"));
       },
       "demo.xmlz: timeline section, element 1: track 1 is not an element; read as empty\n",
       true,
       {},
       [](const TimelineBlock& b) {
         EXPECT_EQ(b.itemCount[1], 3u);
         EXPECT_EQ(b.itemEnd[1][2], 260u);
       }},
      {"forty tracks: the last eight are left out without a word",
       [] {
         DocumentXml xml = BaseDocument();
         // Together with the base track this makes forty tracks. Only the first 32 are kept, and
         // no line is printed.
         for (int t = 1; t < 40; ++t)
           xml.Section(13).children.push_back(Xml("track", {}, {Item("5", "0", "10")}));
         return Framed(xml);
       },
       "", true, kBaseTrack,
       [](const TimelineBlock& b) {
         // Tracks 1 to 31 each hold the one added item.
         for (uint32_t t = 1; t < 32; ++t) EXPECT_EQ(b.itemCount[t], 1u) << t;
       }},
      {"1025 items in a track",
       [] {
         DocumentXml xml = BaseDocument();
         // Adds 1022 items to the base three, 1025 in all; only the last one is dropped.
         for (int n = 3; n < 1025; ++n)
           xml.Section(13).children[0].children.push_back(Item("4", "0", "1"));
         return Framed(xml);
       },
       "demo.xmlz: timeline track 1 section, element 1025: a track holds at most 1024 items; the "
       "rest of the track is left out\n",
       true,
       {},
       [](const TimelineBlock& b) {
         EXPECT_EQ(b.itemCount[0], 1024u);
         EXPECT_EQ(b.itemEnd[0][2], 260u);
         // Items from index 3 on each last 1, so index 1023, the 1021st added, ends 1021 after
         // 260.
         EXPECT_EQ(b.itemEnd[0][1023], 260u + 1021u);
       }},
  };
  return cases;
}

TEST_F(DocumentWalk, MalformedDocumentsSayWhereAndLoadTheRest) {
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    LoadedDocument loaded;
    Load(c.object(), true, &loaded);
    // The whole console output must match the case's line, with nothing before or after it.
    EXPECT_EQ(loaded.out, c.line);
    EXPECT_EQ(loaded.ok, c.loads);
    // A load that fails before the walk leaves the pools null, so there is nothing more to check.
    if (!c.loads) {
      EXPECT_EQ(loaded.pools.scenes, nullptr);
      EXPECT_EQ(loaded.pools.texNodes, nullptr);
      continue;
    }
    EXPECT_TRUE(AllPoolsMade(loaded.pools));
    const TimelineBlock& b = *loaded.block;
    if (!c.track0.empty()) {
      ASSERT_EQ(b.itemCount[0], c.track0.size());
      for (size_t n = 0; n < c.track0.size(); ++n) {
        EXPECT_EQ(b.sceneId[n], c.track0[n].sceneId) << n;
        EXPECT_EQ(b.itemEnd[0][n], c.track0[n].end) << n;
      }
    } else if (!c.more) {
      EXPECT_EQ(b.itemCount[0], 0u);
    }
    if (c.more) c.more(b);
    // Other tracks are required empty only in the plain cases; cases with extra checks fill them
    // deliberately.
    if (c.track0.size() > 0 && !c.more) {
      for (uint32_t t = 1; t < kTimelineTracks; ++t) EXPECT_EQ(b.itemCount[t], 0u) << t;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The documents in a whole run of the player: started on a package in a scratch directory, taken
// through the launcher with its default choices (sound on), run to its end.

// The run's lines without the capability report and the benchmark line: both belong to phases
// with tests of their own (the report depends on the driver, the benchmark line on the frames the
// playback drew).
std::string WithoutOtherPhasesLines(const std::string& text) {
  // The capability report sits between two rules of 74 '=' characters. Everything from the first
  // rule through the end of the second rule's line is cut; with fewer than two rules, nothing is
  // cut.
  const std::string rule(74, '=');
  std::string out = text;
  size_t first = out.find(rule);
  size_t second = first == std::string::npos ? first : out.find(rule, first + rule.size());
  if (second != std::string::npos) {
    size_t end = out.find('\n', second);
    out = out.substr(0, first) + (end == std::string::npos ? "" : out.substr(end + 1));
  }
  size_t benchmark = out.find("Benchmark result: ");
  // Erases the benchmark line together with its line end.
  if (benchmark != std::string::npos)
    out.erase(benchmark, out.find('\n', benchmark) + 1 - benchmark);
  return out;
}

struct RunCase {
  const char* name;
  bool withLoadingDocument;
  std::string demoObject;  // the framed demo document
  int status;
  std::string lines;  // after "Starting the demo."
};

DocumentXml DemoNamingMusic(const std::string& file) {
  DocumentXml xml = BaseDocument();
  xml.Section(14).attributes = {{"file", file}};
  return xml;
}

TEST(DocumentsInTheRun, BothDocumentsLoadAndTheDemoNamesItsMusic) {
  // The lines every run prints before the case's own lines.
  const std::string start = "Quorvel Engine v0.257\nFound demo.dpk.\nStarting the demo.\n";
  RunCase cases[] = {
      {"music found in music/", true, Framed(DemoNamingMusic("tune.xm")), 0, "Bye!\n"},
      {"Ogg music found in the current directory", true, Framed(DemoNamingMusic("tone.ogg")), 0,
       "Bye!\n"},
      {"music the package does not ship", true, Framed(DemoNamingMusic("absent.xm")), 0,
       "Error: cannot open absent.xm!\nBye!\n"},
      {"no loading document", false, Framed(DemoNamingMusic("tune.xm")), 0,
       "End of object table reached!\nBye!\n"},
      {"demo document that does not parse", true, CompressedObjectBytes("<?xml ?>\n<a><b></a>"), 1,
       "demo.xmlz: does not parse: Error reading end tag. (row 2, column 7).\n"
       "Error: cannot open demo.xmlz!\n"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    DocumentXml loading;
    loading.Section(13).children = {Xml("track", {}, {Item("1", "0", "100")})};
    PackageObjects objects = {{"demo.xmlz", c.demoObject}};
    // Without a loading document the player prints the object-table line, yet the run still ends
    // with status 0.
    if (c.withLoadingDocument) objects.push_back({"loading.xmlz", Framed(loading)});
    ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), DocumentPackage(objects)));
    std::string music = std::string(QV_SOURCE_DIR) + "/tests/data/music/";
    // music/ is created fresh in the scratch directory. tune.xm goes there and tone.ogg goes
    // beside the package, covering both places the cases expect music to be found.
    ASSERT_EQ(mkdir(dir.File("music").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(dir.File("music/tune.xm"), ReadFileBytes(music + "tune.xm")));
    ASSERT_TRUE(WriteFileBytes(dir.File("tone.ogg"), ReadFileBytes(music + "tone.ogg")));
    // The dummy audio driver lets the run play sound without an audio device.
    ProgramResult run = RunPlayer(dir.path, {}, {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(run.status, c.status);
    // With the capability report and benchmark line removed, the rest of the output must be
    // exactly the start lines followed by the case's lines.
    EXPECT_EQ(WithoutOtherPhasesLines(run.out), start + c.lines);
  }
}

}  // namespace
