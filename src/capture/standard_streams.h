// Standard input, output and error for qvcapture and the programs it starts (Xvfb, ffmpeg). A
// program started with one of descriptors 0, 1 and 2 closed (`2>&-`, or all three by a service or
// a job runner) hands that number to the next file it opens: the X connection would take standard
// error and receive the progress lines, a pipe to a child could become its own standard input.
// CaptureMain calls StandardStreamsOpen as its very first step, before anything opens a
// descriptor, so that 0, 1 and 2 only ever mean the standard streams; the capture then runs as it
// does with the closed ones open on /dev/null, and its children inherit the same.
//
// Linux only: on Windows it does nothing and returns true (a process there has no numbered
// descriptors that a later file could take).
#pragma once

// Which of the standard streams were closed when the program started: a text the program must
// write there (its help) then fails, as a write to a closed stream does, and is not taken to be
// written to /dev/null.
struct StandardStreams {
  bool wasClosed[3];  // standard input, output, error
};

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is not open (for reading on 0, for
// writing on 1 and 2), leaves the open ones as they are, and notes which were closed. False when
// /dev/null cannot be opened.
bool StandardStreamsOpen(StandardStreams* streams);
