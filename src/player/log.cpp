#include "player/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

FILE* logFile = nullptr;

// QV_LOG_TO_STDOUT: console programs built on the player's modules log on standard output in
// both builds.
#if (defined(_WIN32) || defined(QV_LOG_TO_FILE)) && !defined(QV_LOG_TO_STDOUT)

void LogStart() {
  // Create or empty the file first, owner read and write only; when that fails nothing is logged.
  int fd = open("demo.log", O_CREAT | O_TRUNC | O_WRONLY, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    logFile = nullptr;
    return;
  }
  close(fd);
  logFile = fopen("demo.log", "wb");
}

void LogStop() {
  if (logFile) fclose(logFile);
  logFile = nullptr;
}

void LogLine(FILE* stream, const char* text) {
  if (!stream) return;
  fputs(text, stream);
  fputs("\r\n", stream);
  fflush(stream);
}

void LogPrintf(const char* format, ...) {
  if (!logFile) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  LogLine(logFile, text.c_str());
}

#else

void LogStart() {}
void LogStop() {}

void LogLine(FILE*, const char* text) {
  fputs(text, stdout);
  fputc('\n', stdout);
}

void LogPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool hasLineEnd = format[0] != '\0' && format[strlen(format) - 1] == '\n';
  vprintf(format, args);
  va_end(args);
  if (!hasLineEnd) fputc('\n', stdout);
}

#endif
