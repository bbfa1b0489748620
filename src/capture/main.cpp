// qvcapture's entry point: the phases of a capture are in capture_run.cpp. It is a console
// program in both builds, so SDL's renaming of main (for its Windows entry wrapper) is undone.
#include <SDL.h>
#undef main

#include "capture/capture_run.h"

int main(int argc, char** argv) { return CaptureMain(argc, argv); }
