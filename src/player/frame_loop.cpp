#include "player/frame_loop.h"

#include <SDL.h>

#include <cstdlib>

#include "engine/frame.h"
#include "player/log.h"
#include "player/music.h"

DemoFrameResult DemoLoopFrame(const DemoLoopTarget* target, uint32_t timeMs, uint32_t* frameCount,
                              const DemoLoopClock* clock) {
  const DocumentPools* p = target->pools;
  const uint32_t scenesDrawn = TimelineRenderFrame(
      target->block, p->scenes, p->materials, p->lights, p->texNodes, p->curves, p->dynTextures,
      p->meshes, p->images, p->genmeshes, p->textureRefs, p->cubemaps, timeMs / 10, target->width,
      target->height, target->aspect, target->caps);
  if (scenesDrawn == 0) return kDemoFrameNoScene;
  ++*frameCount;
  if (clock && !clock->frameDrawn(clock->user, timeMs)) return kDemoFrameStopped;

  // The state array is SDL's own and the poll below refreshes it, so Escape is read as that one
  // poll left it.
  const Uint8* keys = SDL_GetKeyState(nullptr);
  SDL_Event event;
  if (SDL_PollEvent(&event) && event.type == SDL_QUIT) {
    // The window was closed: nothing more is written or released. exit rather than _exit so the
    // lines already written reach a piped standard output or the log file.
    exit(0);
  }
  if (keys[SDLK_ESCAPE]) return kDemoFrameEscape;

  if (!clock || clock->swapsBuffers) SDL_GL_SwapBuffers();
  return kDemoFrameShown;
}

DemoLoopEnd RunDemoLoop(const DemoLoopTarget* target, uint32_t* frameCount,
                        const DemoLoopClock* clock) {
  *frameCount = 0;
  for (;;) {
    switch (DemoLoopFrame(target, playbackClock.timeMs, frameCount, clock)) {
      case kDemoFrameNoScene:
        return kDemoLoopEnded;
      case kDemoFrameEscape:
        return kDemoLoopEscape;
      case kDemoFrameStopped:
        return kDemoLoopStopped;
      case kDemoFrameShown:
        break;
    }
    if (clock) {
      playbackClock.timeMs = clock->nextTimeMs(clock->user);
    } else {
      UpdatePlaybackClock();
    }
  }
}

void WriteBenchmarkResult(uint32_t frameCount, uint32_t timeMs) {
  const double seconds = static_cast<double>(timeMs) / 1000.0;
  LogPrintf("Benchmark result: %.2f fps\n", static_cast<double>(frameCount) / seconds);
}
