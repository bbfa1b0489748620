// Test-only program: the player's whole run, with three kinds of moment written on standard
// output among the player's own lines, so that a test sees when the run releases what:
//
//   [probe] destroy scenes|curves|materials|lights|other|none   a pool the run destroys, named by
//                                                              its element size (none: null)
//   [probe] music                                              the audio device starts playing
//   [probe] shown                                              a frame is shown
#include <GL/glew.h>
#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>

#include "engine/curve.h"
#include "engine/id_pool.h"
#include "engine/material.h"
#include "engine/records.h"
#include "engine/scene.h"
#include "player/run.h"

namespace {

const char* PoolName(const IdPool* pool) {
  if (!pool) return "none";
  if (pool->elementSize == sizeof(Scene)) return "scenes";
  if (pool->elementSize == sizeof(Curve)) return "curves";
  if (pool->elementSize == sizeof(Material)) return "materials";
  if (pool->elementSize == sizeof(Light)) return "lights";
  return "other";
}

void RecordedPoolDestroy(IdPool* pool) {
  printf("[probe] destroy %s\n", PoolName(pool));
  IdPoolDestroy(pool);
}

}  // namespace

// SDL's own calls pass here first, as the program is linked before SDL's library.
extern "C" void SDL_PauseAudio(int pauseOn) {
  static auto real = reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "SDL_PauseAudio"));
  if (pauseOn == 0) printf("[probe] music\n");
  real(pauseOn);
}

extern "C" void SDL_GL_SwapBuffers(void) {
  static auto real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
  printf("[probe] shown\n");
  real();
}

int main(int argc, char** argv) {
  runPoolDestroy = RecordedPoolDestroy;
  return PlayerRunMain(argc, argv);
}
