#include "engine/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
ConsoleSink consoleSink = nullptr;
}  // namespace

void ConsoleSetSink(ConsoleSink sink) { consoleSink = sink; }

void ConsolePrintf(const char* format, ...) {
  // Most lines fit the stack buffer; a longer one (a cycle report naming many nodes) is formatted
  // again into a buffer of its full length, so no line is cut short.
  char shortLine[1024];
  std::vector<char> longLine;
  char* line = shortLine;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(shortLine, sizeof shortLine, format, args);
  va_end(args);
  if (length < 0) {
    length = 0;
    shortLine[0] = '\0';
  } else if (static_cast<size_t>(length) >= sizeof shortLine) {
    longLine.resize(static_cast<size_t>(length) + 1);
    vsnprintf(longLine.data(), longLine.size(), format, again);
    line = longLine.data();
  }
  va_end(again);
  if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
  if (consoleSink) {
    consoleSink(line);
  } else {
    printf("%s\n", line);
    fflush(stdout);
  }
}
