// The OpenGL window and the capability report. main calls, once and in this order, OpenGlWindow,
// DetectGlCaps, BuildTextureFormatTable, GlCapsLoadingCopy and SetFixedGlState after the launcher
// and the package search; the two records they fill (engine/gl_caps.h) belong to main and are only
// read afterwards. Every message is a log line (player/log.h).
#pragma once

#include "engine/gl_caps.h"

// Opens the OpenGL window at width x height (24 bits per pixel, full screen when `fullScreen` is
// +1), with 2x multisampling when `antialiasing` is +1 and one retry without it; starts SDL's
// audio subsystem when `sound` is +1 and its timer subsystem always. Returns false when no window
// could be made: the message is written and SDL quit, and the run ends with status 0.
bool OpenGlWindow(uint32_t width, uint32_t height, int32_t fullScreen, int32_t antialiasing,
                  int32_t sound);

// Initialises GLEW, writes the capability report between two lines of 74 "=" and fills every
// field of `caps` but nvTextureShader and atiEnvmapBumpmap. `useVbo` is the launcher's switch (+1
// on); only argv[1] is looked at, for "-forcepbo". Returns false, after one line saying why, when
// GLEW cannot be initialised (before the report) or the driver lacks ARB_multitexture, which every
// textured pass needs (after it); the run then ends with status 1.
bool DetectGlCaps(GlCaps* caps, int32_t useVbo, int argc, char** argv);

// Fills the format table from the driver's extensions (after DetectGlCaps initialised GLEW).
void BuildTextureFormatTable(TextureFormatTable* table);

// The record that every rendering of the loading document receives: `caps` with vbo, pbo and npot
// cleared.
GlCaps GlCapsLoadingCopy(const GlCaps& caps);

// Sets the OpenGL state that stays fixed for the whole run and, in full screen (`fullScreen` +1),
// hides the mouse pointer.
void SetFixedGlState(int32_t fullScreen);
