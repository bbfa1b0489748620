// Runs the player as a viewer would, in a given directory: starts it, goes through the launcher
// with its default choices, and collects its lines and exit status.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

ProgramResult RunPlayer(const std::string& dir, const std::vector<std::string>& args = {},
                        const std::vector<std::string>& env = {}, bool windowsLogVariant = false);
