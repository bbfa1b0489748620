// The player's entry point: the phases of a run and its endings are in run.cpp.
// SDL.h is included for its effect on `main`: in the Windows build it renames it SDL_main, which
// SDL's WinMain wrapper (SDLmain) calls after setting up the program.
#include <SDL.h>

#include "player/run.h"

int main(int argc, char** argv) { return PlayerRunMain(argc, argv); }
