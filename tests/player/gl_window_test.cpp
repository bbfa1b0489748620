// The OpenGL window and the capability report: the report's lines and the records it fills for
// Mesa's llvmpipe as it is (in this process), for the same driver presented older or stripped of
// extensions (in the probe program, with Mesa's override variables), and the window phase of the
// player itself, launcher first, ending as each driver and window allow.
#include "player/gl_window.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "support/document_xml.h"
#include "support/gl_fixture.h"
#include "support/launcher_driver.h"
#include "support/player_run.h"
#include "support/run_program.h"
#include "texgen/maze.h"

namespace {

const std::string kRule(74, '=');

// The report as the player writes it: a rule, the lines, a rule.
std::string Report(const std::vector<std::string>& lines) {
  std::string text = kRule + "\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + kRule + "\n";
}

const char kPboSlow[] =
    "PBO support detected, but it may be slow (opengl version is lower than 2.1), so i disable it. "
    "Use -forcepbo to enable it.";

// What llvmpipe offers as it is: every feature, 8 texture units, both combiner extensions.
const std::vector<std::string> kLlvmpipeLines = {
    "VBO support detected.",
    "PBO support detected.",
    "NPOT texture support detected.",
    "DOT3 bump mapping support detected.",
    "Cubemap texture support detected.",
    "Texture compression support detected.",
    "Using 4 texture units + NV_texture_env_combine4.",
};

std::string CapsText(const GlCaps& caps) {
  char text[256];
  snprintf(text, sizeof text,
           "vbo=%d pbo=%d npot=%d dot3=%d textureUnits=%d nvCombine4=%d atiCombine3=%d "
           "cubemap=%d textureCompression=%d nvTextureShader=%d atiEnvmapBumpmap=%d",
           caps.vbo, caps.pbo, caps.npot, caps.dot3, caps.textureUnits, caps.nvCombine4,
           caps.atiCombine3, caps.cubemap, caps.textureCompression, caps.nvTextureShader,
           caps.atiEnvmapBumpmap);
  return text;
}

GlCaps StartCaps() {
  GlCaps caps = {};
  caps.textureUnits = 2;
  return caps;
}

// ---- llvmpipe as it is, in this process ----

class GlCapsTest : public GlTest {};

TEST_F(GlCapsTest, DriverAsItIsPremises) {
  // The cases below rely on what this driver offers.
  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
  EXPECT_EQ(units, 8);
  const char* extensions = nullptr;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  bool nv = false, ati = false;
  for (GLint i = 0; i < count; i++) {
    extensions = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    nv = nv || strcmp(extensions, "GL_NV_texture_env_combine4") == 0;
    ati = ati || strcmp(extensions, "GL_ATI_texture_env_combine3") == 0;
  }
  EXPECT_TRUE(nv);
  EXPECT_TRUE(ati);
}

struct LocalCase {
  const char* name;
  int32_t useVbo;
  std::vector<std::string> args;
  std::vector<std::string> lines;
  GlCaps caps;
};

TEST_F(GlCapsTest, ReportAndRecordForTheDriverAsItIs) {
  std::vector<std::string> withoutVbo(kLlvmpipeLines.begin() + 1, kLlvmpipeLines.end());
  const LocalCase cases[] = {
      {"vbo switch on", 1, {"qvplayer-linux"}, kLlvmpipeLines, {1, 1, 1, 1, 4, 1, 0, 1, 1, 0, 0}},
      // With the switch off there is no VBO line at all, and vbo stays 0 on a driver that has them.
      {"vbo switch off", -1, {"qvplayer-linux"}, withoutVbo, {0, 1, 1, 1, 4, 1, 0, 1, 1, 0, 0}},
      // OpenGL 4.5 has the 2.1 flag: the argument changes nothing.
      {"forcepbo on a 4.5 driver",
       1,
       {"qvplayer-linux", "-forcepbo"},
       kLlvmpipeLines,
       {1, 1, 1, 1, 4, 1, 0, 1, 1, 0, 0}},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char*> argv;
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    GlCaps caps = StartCaps();
    testing::internal::CaptureStdout();
    bool usable = DetectGlCaps(&caps, c.useVbo, static_cast<int>(argv.size()), argv.data());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(usable);
    EXPECT_EQ(out, Report(c.lines));
    EXPECT_EQ(CapsText(caps), CapsText(c.caps));
  }
}

TEST_F(GlCapsTest, CompressionHintIsNicest) {
  glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_FASTEST);
  GlCaps caps = StartCaps();
  char name[] = "qvplayer-linux";
  char* argv[] = {name};
  testing::internal::CaptureStdout();
  DetectGlCaps(&caps, 1, 1, argv);
  testing::internal::GetCapturedStdout();
  GLint hint = 0;
  glGetIntegerv(GL_TEXTURE_COMPRESSION_HINT_ARB, &hint);
  EXPECT_EQ(hint, GL_NICEST);
}

TEST_F(GlCapsTest, FormatTableWithTextureCompression) {
  TextureFormatTable table;
  memset(&table, 0xAB, sizeof table);
  BuildTextureFormatTable(&table);
  const uint32_t expected[kTextureFormatCount] = {0x1907, 0x1908, 0x1909, 0x190A, 0x84ED,
                                                  0x84EE, 0x84EA, 0x84EB, 0x1907};
  for (int i = 0; i < kTextureFormatCount; i++) EXPECT_EQ(table.formats[i], expected[i]) << i;
}

TEST(GlCapsLoadingCopy, ClearsOnlyBufferObjectsAndNpot) {
  const GlCaps full = {1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1};
  GlCaps copy = GlCapsLoadingCopy(full);
  EXPECT_EQ(CapsText(copy), CapsText({0, 0, 0, 1, 3, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(CapsText(full), CapsText({1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1}));
}

class FixedGlStateTest : public GlTest {};

TEST_F(FixedGlStateTest, StateAfterSetFixedGlState) {
  // Start from the opposite of every fixed value, so each check sees the call's effect.
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glShadeModel(GL_FLAT);
  glDisable(GL_BLEND);
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
  glDisable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_BACK, GL_EMISSION);
  SDL_ShowCursor(SDL_ENABLE);

  SetFixedGlState(-1);

  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  GLint value = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &value);
  EXPECT_EQ(value, GL_LEQUAL);
  glGetIntegerv(GL_SHADE_MODEL, &value);
  EXPECT_EQ(value, GL_SMOOTH);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  glGetIntegerv(GL_BLEND_SRC, &value);
  EXPECT_EQ(value, GL_ONE);
  glGetIntegerv(GL_BLEND_DST, &value);
  EXPECT_EQ(value, GL_ZERO);
  glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &value);
  EXPECT_EQ(value, GL_SPHERE_MAP);
  glGetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &value);
  EXPECT_EQ(value, GL_SPHERE_MAP);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
  EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
  glGetIntegerv(GL_COLOR_MATERIAL_FACE, &value);
  EXPECT_EQ(value, GL_FRONT);
  glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &value);
  EXPECT_EQ(value, GL_AMBIENT_AND_DIFFUSE);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  // The Maze generator's tiles are built here, once, before any document asks for them.
  ASSERT_NE(MazeTiles, nullptr);

  SetFixedGlState(1);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  SDL_ShowCursor(SDL_ENABLE);
}

TEST_F(FixedGlStateTest, BuffersAreClearedAndShown) {
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Paint the back buffer; the first swap must show a cleared picture, not this one.
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  SetFixedGlState(-1);
  glReadBuffer(GL_FRONT);
  std::vector<uint8_t> pixels = ReadPixelsRgba(0, 0, 16, 16);
  glReadBuffer(GL_BACK);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 0) << i;
    ASSERT_EQ(pixels[i + 1], 0) << i;
    ASSERT_EQ(pixels[i + 2], 0) << i;
  }
}

// ---- other driver presentations, in the probe program ----

struct ProbeCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> args;  // after "caps"
  int status;
  std::string out;
};

// Mesa cannot switch off the extensions it always offers one at a time; asking it to drops all of
// them (multitexture, buffer objects, DOT3, cube maps, compression) and so presents a driver
// stripped of nearly everything. The remaining extensions go by name.
const char kStripped[] =
    "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_compression -GL_ARB_pixel_buffer_object "
    "-GL_ARB_texture_non_power_of_two -GL_NV_texture_env_combine4 -GL_ATI_texture_env_combine3";
const char kUncompressedFormats[] =
    "formats 0x1907 0x1908 0x1909 0x190A 0x1907 0x1908 0x1909 0x190A 0x1907\n";
const char kCompressedFormats[] =
    "formats 0x1907 0x1908 0x1909 0x190A 0x84ED 0x84EE 0x84EA 0x84EB 0x1907\n";

// Mesa prints its own complaint about the override on standard output; it is not the player's.
std::string WithoutMesaWarnings(const std::string& out) {
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    if (out.compare(start, 19, "Warning: extension ") != 0) kept += out.substr(start, end - start);
    start = end;
  }
  return kept;
}

std::string ProbeRecords(const GlCaps& caps) {
  return "caps " + CapsText(caps) + "\nloading " + CapsText(GlCapsLoadingCopy(caps)) + "\n";
}

TEST(GlCapsProbe, OtherDriverPresentations) {
  const std::vector<std::string> gl20 = {"MESA_GL_VERSION_OVERRIDE=2.0"};
  std::vector<std::string> gl20Lines = kLlvmpipeLines;
  gl20Lines[1] = kPboSlow;
  std::vector<std::string> noNvLines = kLlvmpipeLines;
  noNvLines[6] = "Using 4 texture units + ATI_texture_env_combine3.";
  const ProbeCase cases[] = {
      {"version 2.0",
       gl20,
       {"1"},
       0,
       Report(gl20Lines) + ProbeRecords({1, 0, 1, 1, 4, 1, 0, 1, 1, 0, 0}) + kCompressedFormats},
      {"version 2.0, -forcepbo first",
       gl20,
       {"1", "-forcepbo"},
       0,
       Report(kLlvmpipeLines) + ProbeRecords({1, 1, 1, 1, 4, 1, 0, 1, 1, 0, 0}) +
           kCompressedFormats},
      {"version 2.0, longer first argument",
       gl20,
       {"1", "-forcepbo=please"},
       0,
       Report(kLlvmpipeLines) + ProbeRecords({1, 1, 1, 1, 4, 1, 0, 1, 1, 0, 0}) +
           kCompressedFormats},
      {"version 2.0, shorter first argument",
       gl20,
       {"1", "-forcepb"},
       0,
       Report(gl20Lines) + ProbeRecords({1, 0, 1, 1, 4, 1, 0, 1, 1, 0, 0}) + kCompressedFormats},
      {"version 2.0, -forcepbo second",
       gl20,
       {"1", "demo", "-forcepbo"},
       0,
       Report(gl20Lines) + ProbeRecords({1, 0, 1, 1, 4, 1, 0, 1, 1, 0, 0}) + kCompressedFormats},
      {"without pixel buffer objects",
       {"MESA_EXTENSION_OVERRIDE=-GL_ARB_pixel_buffer_object"},
       {"1", "-forcepbo"},
       0,
       Report({"VBO support detected.", "No PBO support.", "NPOT texture support detected.",
               "DOT3 bump mapping support detected.", "Cubemap texture support detected.",
               "Texture compression support detected.",
               "Using 4 texture units + NV_texture_env_combine4."}) +
           ProbeRecords({1, 0, 1, 1, 4, 1, 0, 1, 1, 0, 0}) + kCompressedFormats},
      {"without NV_texture_env_combine4",
       {"MESA_EXTENSION_OVERRIDE=-GL_NV_texture_env_combine4"},
       {"1"},
       0,
       Report(noNvLines) + ProbeRecords({1, 1, 1, 1, 4, 0, 1, 1, 1, 0, 0}) + kCompressedFormats},
      {"stripped",
       {kStripped},
       {"1"},
       1,
       Report({"No VBO support.", "No PBO support.", "No NPOT texture support.",
               "No DOT3 bump mapping support.", "No cubemap texture support.",
               "No texture compression support.", "Using 4 texture units."}) +
           "Error, the OpenGL driver has no ARB_multitexture support.\n" +
           ProbeRecords({0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0}) + kUncompressedFormats},
      {"GLEW cannot start",
       {"MESA_GL_VERSION_OVERRIDE=1.0"},
       {"1"},
       1,
       "Error, cannot initialise OpenGL: GL 1.1 and up are not supported\n" +
           ProbeRecords({0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}) + kUncompressedFormats},
  };
  ScratchDir dir;
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"caps"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult run = RunProgram(QV_GL_CAPS_PROBE_EXE, args, dir.path, c.env);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(WithoutMesaWarnings(run.out), c.out);
  }
}

// ---- the player's window phase ----

// The smallest package a run plays: a loading and a demo document of empty sections and one
// empty track each.
void WritePackage(const ScratchDir& dir) {
  DocumentXml xml;
  xml.Section(13).children = {Xml("track")};
  std::string document = CompressedObjectBytes(DocumentXmlText(xml));
  ASSERT_TRUE(WriteFileBytes(dir.File("demo.dpk"), DocumentPackage({{"loading.xmlz", document},
                                                                    {"demo.xmlz", document}})));
}

const std::string kPlayerStart = "Quorvel Engine v0.257\nFound demo.dpk.\nStarting the demo.\n";
// The package's empty timeline ends playback at its first frame.
const std::string kPlayerEnd = ZeroFrameBenchmarkLine() + "Bye!\n";

// Launcher switches the cases click before starting.
enum SwitchClicks { kNoClicks, kAntialiasingOff, kVboOff };

struct PlayerCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  SwitchClicks clicks;
  int status;
  std::string out;
};

TEST(PlayerWindowPhase, EndsAsTheDriverAndWindowAllow) {
  const std::vector<std::string> gl20 = {"MESA_GL_VERSION_OVERRIDE=2.0"};
  std::vector<std::string> gl20Lines = kLlvmpipeLines;
  gl20Lines[1] = kPboSlow;
  std::vector<std::string> withoutVbo(kLlvmpipeLines.begin() + 1, kLlvmpipeLines.end());
  const std::string failed =
      "Error, failed to create opengl context, plase try another resolution.\n";
  // Without the OpenGL library SDL loads for its window, no OpenGL window can be made at all.
  const std::vector<std::string> noGl = {"SDL_VIDEO_GL_DRIVER=/nonexistent/libGL.so.1"};
  const PlayerCase cases[] = {
      {"llvmpipe", {}, {}, kNoClicks, 0, kPlayerStart + Report(kLlvmpipeLines) + kPlayerEnd},
      {"vbo switch off", {}, {}, kVboOff, 0, kPlayerStart + Report(withoutVbo) + kPlayerEnd},
      {"version 2.0", {}, gl20, kNoClicks, 0, kPlayerStart + Report(gl20Lines) + kPlayerEnd},
      {"version 2.0, -forcepbo first",
       {"-forcepbo"},
       gl20,
       kNoClicks,
       0,
       kPlayerStart + Report(kLlvmpipeLines) + kPlayerEnd},
      {"version 2.0, -forcepbo second",
       {"demo", "-forcepbo"},
       gl20,
       kNoClicks,
       0,
       kPlayerStart + Report(gl20Lines) + kPlayerEnd},
      {"stripped driver",
       {},
       {kStripped},
       kNoClicks,
       1,
       kPlayerStart +
           Report({"No VBO support.", "No PBO support.", "No NPOT texture support.",
                   "No DOT3 bump mapping support.", "No cubemap texture support.",
                   "No texture compression support.", "Using 4 texture units."}) +
           "Error, the OpenGL driver has no ARB_multitexture support.\n"},
      {"GLEW cannot start",
       {},
       {"MESA_GL_VERSION_OVERRIDE=1.0"},
       kNoClicks,
       1,
       kPlayerStart + "Error, cannot initialise OpenGL: GL 1.1 and up are not supported\n"},
      {"no window, antialiasing on",
       {},
       noGl,
       kNoClicks,
       0,
       kPlayerStart + "Failed to create opengl context, trying without antialiasing.\n" + failed},
      {"no window, antialiasing off", {}, noGl, kAntialiasingOff, 0, kPlayerStart + failed},
  };
  for (const PlayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WritePackage(dir);
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    LauncherSession session;
    ASSERT_TRUE(LauncherStart(&session, QV_PLAYER_EXE, c.args, dir.path, env));
    if (c.clicks == kAntialiasingOff) LauncherClick(&session, 163, 320);
    if (c.clicks == kVboOff) LauncherClick(&session, 163, 366);
    LauncherClickStart(&session);
    ProgramResult run = LauncherFinish(&session);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(WithoutMesaWarnings(run.out), c.out);
  }
}

TEST(PlayerWindowPhase, OpensTheWindowAtTheChosenSize) {
  struct Case {
    int clickY;  // in the resolution column
    int width, height;
  };
  const Case cases[] = {{90, 640, 480}, {160, 1280, 720}, {250, 1366, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ScratchDir dir;
    WritePackage(dir);
    LauncherSession session;
    ASSERT_TRUE(LauncherStart(&session, QV_PLAYER_EXE, {}, dir.path, {"SDL_AUDIODRIVER=dummy"}));
    LauncherClick(&session, 163, 298);  // full screen off, so the window keeps the chosen size
    LauncherClick(&session, 70, c.clickY);
    LauncherWatchWindowSize(&session);
    LauncherClickStart(&session);
    ProgramResult run = LauncherFinish(&session);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kPlayerStart + Report(kLlvmpipeLines) + kPlayerEnd);
    EXPECT_EQ(LauncherLastWindowSize(&session), std::make_pair(c.width, c.height));
  }
}

TEST(PlayerWindowPhase, WindowsLogVariantWritesTheReportToDemoLog) {
  ScratchDir dir;
  WritePackage(dir);
  LauncherSession session;
  ASSERT_TRUE(
      LauncherStart(&session, QV_PLAYER_WINLOG_EXE, {}, dir.path, {"SDL_AUDIODRIVER=dummy"}));
  LauncherClickStart(&session);
  ProgramResult run = LauncherFinish(&session);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected = kPlayerStart + Report(kLlvmpipeLines) + kPlayerEnd;
  std::string crlf;
  for (char ch : expected) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(ReadFileBytes(dir.File("demo.log")), crlf);
}

TEST(PlayerWindowPhase, RetriesWithoutAntialiasingOnADisplayWithoutMultisampling) {
  // Mesa's softpipe offers no multisample visuals, so an X server using it makes the first
  // attempt fail and the second succeed.
  PrivateXServer server("1024x768x24", {"GALLIUM_DRIVER=softpipe"});
  ASSERT_FALSE(server.display.empty());
  ScratchDir dir;
  WritePackage(dir);
  LauncherSession session;
  ASSERT_TRUE(LauncherStart(&session, QV_PLAYER_EXE, {}, dir.path, {"SDL_AUDIODRIVER=dummy"},
                            server.display));
  LauncherClickStart(&session);
  ProgramResult run = LauncherFinish(&session);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            kPlayerStart +
                std::string("Failed to create opengl context, trying without antialiasing.\n"
                            "Success! :)\n") +
                Report(kLlvmpipeLines) + kPlayerEnd);
}

}  // namespace
