// Where the engine and the texture generator send their console lines (malformed input, failed
// allocations). They do not know the player's log, so the player hands its line writer in once at
// start-up; until then, and in programs that set none (tests, tools), each line goes to standard
// output. Main thread only.
#pragma once

// Receives one line without its line end.
using ConsoleSink = void (*)(const char* line);

// Routes every later console line to `sink`; null restores standard output.
void ConsoleSetSink(ConsoleSink sink);

// Writes one console line from a printf format; a trailing "\n" in the format is the line end and
// is not part of the line handed to the sink.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
