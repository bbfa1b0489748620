#include "support/player_run.h"

#include <cstdio>

#include "support/launcher_driver.h"

std::string ZeroFrameBenchmarkLine() {
  // Volatile, so that the quotient is the processor's and not one the compiler folded.
  volatile double frames = 0.0, seconds = 0.0;
  char line[64];
  snprintf(line, sizeof line, "Benchmark result: %.2f fps\n", frames / seconds);
  return line;
}

ProgramResult RunPlayer(const std::string& dir, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, bool windowsLogVariant) {
  return RunPastLauncher(windowsLogVariant ? QV_PLAYER_WINLOG_EXE : QV_PLAYER_EXE, args, dir, env);
}
