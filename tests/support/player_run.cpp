#include "support/player_run.h"

#include "support/launcher_driver.h"

ProgramResult RunPlayer(const std::string& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, bool windowsLogVariant) {
  return RunPastLauncher(windowsLogVariant ? QV_PLAYER_WINLOG_EXE : QV_PLAYER_EXE, args, dir, env);
}
