// Test-only program: runs the player's launcher and OpenGL start-up in a process of its own, so a
// test can present it a different driver (MESA_GL_VERSION_OVERRIDE, MESA_EXTENSION_OVERRIDE) or
// drive its launcher, and prints what they produced after the player's own lines.
//
//   gl_caps_probe caps VBO [ARG...]  a 320 x 240 window; DetectGlCaps with the VBO switch VBO
//                                    (1 or -1) and ARG... as the command line after the program
//                                    name; then the record, its loading copy and the format table
//   gl_caps_probe launcher           the launcher; then its choices and the OpenGL window they ask
//                                    for
#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/gl_caps.h"
#include "player/gl_window.h"
#include "player/launcher.h"

namespace {

void PrintCaps(const char* name, const GlCaps& caps) {
  printf(
      "%s vbo=%d pbo=%d npot=%d dot3=%d textureUnits=%d nvCombine4=%d atiCombine3=%d cubemap=%d "
      "textureCompression=%d nvTextureShader=%d atiEnvmapBumpmap=%d\n",
      name, caps.vbo, caps.pbo, caps.npot, caps.dot3, caps.textureUnits, caps.nvCombine4,
      caps.atiCombine3, caps.cubemap, caps.textureCompression, caps.nvTextureShader,
      caps.atiEnvmapBumpmap);
}

int ProbeCaps(int argc, char** argv) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0 || !OpenGlWindow(320, 240, -1, -1, -1)) return 2;
  GlCaps caps = {};
  caps.textureUnits = 2;
  // argv[2] (the VBO switch) stands where the player's program name stands, so the player's
  // command line begins at argv[3].
  bool usable = DetectGlCaps(&caps, atoi(argv[2]), argc - 2, argv + 2);
  // The table follows GLEW's flags alone, so it is shown even for a driver the player refuses.
  TextureFormatTable table;
  BuildTextureFormatTable(&table);
  PrintCaps("caps", caps);
  PrintCaps("loading", GlCapsLoadingCopy(caps));
  printf("formats");
  for (uint32_t format : table.formats) printf(" 0x%04X", format);
  printf("\n");
  return usable ? 0 : 1;
}

int ProbeLauncher() {
  LaunchOptions options;
  LauncherEnding ending = RunLauncher("probe", &options);
  if (ending != kLauncherStart) return ending == kLauncherClosed ? 0 : 1;
  printf("row=%u aspect=%u fullScreen=%d antialiasing=%d sound=%d useVbo=%d\n",
         options.resolutionRow, options.aspectRow, options.fullScreen, options.antialiasing,
         options.sound, options.useVbo);
  const ResolutionRow& row = ResolutionTable[options.resolutionRow];
  if (!OpenGlWindow(row.width, row.height, options.fullScreen, options.antialiasing,
                    options.sound)) {
    return 0;
  }
  SDL_Surface* surface = SDL_GetVideoSurface();
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  int sampleBuffers = 0;
  SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &sampleBuffers);
  printf("window=%dx%d viewport=%dx%d fullScreen=%d multisample=%d audio=%d\n", surface->w,
         surface->h, viewport[2], viewport[3], (surface->flags & SDL_FULLSCREEN) ? 1 : 0,
         sampleBuffers, SDL_WasInit(SDL_INIT_AUDIO) ? 1 : 0);
  // No SDL_Quit: it unloads Mesa's driver, whose leftovers the leak checker could then no longer
  // attribute to it.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "caps") == 0) return ProbeCaps(argc, argv);
  if (argc == 2 && strcmp(argv[1], "launcher") == 0) return ProbeLauncher();
  fprintf(stderr, "usage: gl_caps_probe caps VBO [ARG...] | gl_caps_probe launcher\n");
  return 2;
}
