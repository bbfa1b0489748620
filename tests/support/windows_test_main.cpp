// The entry of the Windows test programs, run under Wine. It runs the tests as GoogleTest's own
// main does, then ends the process at once. Wine's server kills a process that is still there a
// second after its last thread has ended, and the C runtime's and Mesa's exit handlers that run in
// that second took longer on a loaded machine: a program whose tests had all passed was reported
// killed. Its results are written and flushed before it ends, which is all a test program owes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

// SDL's compile flags rename main to SDL_main for its WinMain wrapper; the test programs keep a
// plain console main, as GoogleTest's own has.
#undef main

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
