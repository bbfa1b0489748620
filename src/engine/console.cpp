#include "engine/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
ConsoleSink consoleSink = nullptr;
}  // namespace

void ConsoleSetSink(ConsoleSink sink) { consoleSink = sink; }

void ConsolePrintf(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  if (consoleSink) {
    consoleSink(line);
  } else {
    printf("%s\n", line);
    fflush(stdout);
  }
}
