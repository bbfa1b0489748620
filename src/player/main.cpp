// The player's entry point: the phases of a run and its endings are in run.cpp.
#include "player/run.h"

int main(int argc, char** argv) { return PlayerRunMain(argc, argv); }
