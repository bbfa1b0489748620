/*
 * Opens the SDL OpenGL window, probes the driver through GLEW and prepares the records and fixed
 * GL state that loading and drawing read. Opening the window falls back once from multisampling to
 * none. The probe writes each feature into GlCaps as it logs it, between two rules. The format
 * table picks compressed and bump formats from the same extensions, GlCapsLoadingCopy derives a
 * restricted record from the filled one, and SetFixedGlState needs the context current.
 */
#include "player/gl_window.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "player/log.h"
#include "texgen/maze.h"

namespace {

const char kReportRule[] =
    "==========================================================================";
// The assert holds the rule at 74 characters; the extra byte is the string's terminator.
static_assert(sizeof kReportRule == 74 + 1, "the report's rule is 74 characters");

SDL_Surface* SetGlVideoMode(uint32_t width, uint32_t height, int32_t fullScreen) {
  Uint32 flags = SDL_HWSURFACE | SDL_OPENGL | SDL_ASYNCBLIT;
  // Only exactly +1 selects full screen; 0 or any other value gives a window.
  if (fullScreen == 1) flags |= SDL_FULLSCREEN;
  return SDL_SetVideoMode(static_cast<int>(width), static_cast<int>(height), 24, flags);
}

}  // namespace

bool OpenGlWindow(uint32_t width, uint32_t height, int32_t fullScreen, int32_t antialiasing,
                  int32_t sound) {
  // The multisample attributes are set before the video mode because SDL applies GL attributes
  // when it creates the context.
  if (antialiasing == 1) {
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 2);
  }
  if (sound == 1) SDL_Init(SDL_INIT_AUDIO);
  SDL_Init(SDL_INIT_TIMER);
  if (SetGlVideoMode(width, height, fullScreen)) return true;
  if (antialiasing == 1) {
    LogLine(logFile, "Failed to create opengl context, trying without antialiasing.");
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    if (SetGlVideoMode(width, height, fullScreen)) {
      LogLine(logFile, "Success! :)");
      return true;
    }
  }
  LogLine(logFile, "Error, failed to create opengl context, plase try another resolution.");
  SDL_Quit();
  return false;
}

bool DetectGlCaps(GlCaps* caps, int32_t useVbo, int argc, char** argv) {
  GLenum glewStatus = glewInit();
  if (glewStatus != GLEW_OK) {
    LogPrintf("Error, cannot initialise OpenGL: %s\n",
              reinterpret_cast<const char*>(glewGetErrorString(glewStatus)));
    return false;
  }
  LogLine(logFile, kReportRule);
  // With the switch off, caps->vbo keeps whatever the caller stored and nothing about VBOs is
  // logged.
  if (useVbo == 1) {
    caps->vbo = GLEW_ARB_vertex_buffer_object ? 1 : 0;
    LogLine(logFile, caps->vbo ? "VBO support detected." : "No VBO support.");
  }

  if (!GLEW_ARB_pixel_buffer_object) {
    LogLine(logFile, "No PBO support.");
    caps->pbo = 0;
  } else if (GLEW_VERSION_2_1 || (argc > 1 && strncmp(argv[1], "-forcepbo", 9) == 0)) {
    LogLine(logFile, "PBO support detected.");
    caps->pbo = 1;
  } else {
    LogLine(logFile,
            "PBO support detected, but it may be slow (opengl version is lower than 2.1), so i "
            "disable it. Use -forcepbo to enable it.");
    caps->pbo = 0;
  }

  caps->npot = GLEW_ARB_texture_non_power_of_two ? 1 : 0;
  LogLine(logFile, caps->npot ? "NPOT texture support detected." : "No NPOT texture support.");
  caps->dot3 = GLEW_ARB_texture_env_dot3 ? 1 : 0;
  LogLine(logFile,
          caps->dot3 ? "DOT3 bump mapping support detected." : "No DOT3 bump mapping support.");
  caps->cubemap = GLEW_ARB_texture_cube_map ? 1 : 0;
  LogLine(logFile,
          caps->cubemap ? "Cubemap texture support detected." : "No cubemap texture support.");
  caps->textureCompression = GLEW_ARB_texture_compression ? 1 : 0;
  if (caps->textureCompression) {
    LogLine(logFile, "Texture compression support detected.");
    glHint(GL_TEXTURE_COMPRESSION_HINT_ARB, GL_NICEST);
  } else {
    LogLine(logFile, "No texture compression support.");
  }

  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
  // Capped at 4: a driver reporting 8 units is recorded and logged as 4.
  if (units > 4) units = 4;
  caps->textureUnits = static_cast<uint8_t>(units);
  const char* combiner = ".";
  // NV combine4 wins when both exist; at most one of the two flags is set here, and the other
  // keeps the caller's value.
  if (GLEW_NV_texture_env_combine4) {
    caps->nvCombine4 = 1;
    combiner = " + NV_texture_env_combine4.";
  } else if (GLEW_ATI_texture_env_combine3) {
    caps->atiCombine3 = 1;
    combiner = " + ATI_texture_env_combine3.";
  }
  char line[96];
  snprintf(line, sizeof line, "Using %d texture units%s", units, combiner);
  LogLine(logFile, line);
  LogLine(logFile, kReportRule);
  // Every textured pass needs the multitexture entry points; the report above already shows what
  // else such a driver lacks.
  if (!GLEW_ARB_multitexture) {
    LogLine(logFile, "Error, the OpenGL driver has no ARB_multitexture support.");
    return false;
  }
  return true;
}

void BuildTextureFormatTable(TextureFormatTable* table) {
  const uint32_t plain[4] = {GL_RGB, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA};
  const uint32_t compressed[4] = {GL_COMPRESSED_RGB_ARB, GL_COMPRESSED_RGBA_ARB,
                                  GL_COMPRESSED_LUMINANCE_ARB, GL_COMPRESSED_LUMINANCE_ALPHA_ARB};
  for (int i = 0; i < 4; i++) {
    table->formats[i] = plain[i];
    // Slots 4 to 7 fall back to the plain formats when compression is missing, so those indices
    // stay usable either way. Slot 8 is the bump format, plain RGB when neither bump extension
    // exists.
    table->formats[4 + i] = GLEW_ARB_texture_compression ? compressed[i] : plain[i];
  }
  if (GLEW_NV_texture_shader) {
    table->formats[8] = GL_DSDT_MAG_NV;
  } else if (GLEW_ATI_envmap_bumpmap) {
    table->formats[8] = GL_DUDV_ATI;
  } else {
    table->formats[8] = GL_RGB;
  }
}

GlCaps GlCapsLoadingCopy(const GlCaps& caps) {
  GlCaps copy = caps;
  copy.vbo = 0;
  copy.pbo = 0;
  copy.npot = 0;
  return copy;
}

void SetFixedGlState(int32_t fullScreen) {
  // The first swap puts the cleared buffer on screen before any loading is drawn.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SDL_GL_SwapBuffers();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_BLEND);
  // Only the mode is set: each textured pass enables generation itself when it wants sphere maps.
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
  SDL_GL_SwapBuffers();
  MazeTilesInit();
  if (fullScreen == 1) SDL_ShowCursor(SDL_DISABLE);
}
