// The player shell's log lines. Every phase of a run writes its console lines through here so the
// two builds differ in one place: the Linux build prints each line on standard output followed by
// LF; the Windows build (or QV_LOG_TO_FILE on Linux, to test it) writes them to "demo.log" in the
// current directory, each followed by CR LF and a flush, and logs nothing when that file cannot be
// created. Lines that go to standard error or come from the package reader do not pass here.
#pragma once

#include <cstdio>

// Windows build only: the open "demo.log", or null when it could not be created. Always null in the
// Linux build.
extern FILE* logFile;

// Creates (or empties) "demo.log" and opens it for the run in the Windows build; does nothing in
// the Linux build.
void LogStart();
// Closes "demo.log" after the run's last line; does nothing in the Linux build.
void LogStop();

// Writes one log line holding `text` (without its line end).
void LogLine(FILE* stream, const char* text);
// Writes one log line from a printf format; a trailing "\n" in the format is the line end.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
