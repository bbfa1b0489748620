// Runs the player as a viewer would, in a given directory: starts it, goes through the launcher
// with its default choices, and collects its lines and exit status.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

// The benchmark line of a run whose first playback frame draws no scene while the clock still
// reads 0 (no music): 0 frames over 0 ms, as the C library prints 0.0 / 0.0.
std::string ZeroFrameBenchmarkLine();

ProgramResult RunPlayer(const std::string& dir, const std::vector<std::string>& args = {},
                        const std::vector<std::string>& env = {}, bool windowsLogVariant = false);
