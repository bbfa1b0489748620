// Where a capture's frames and music go. The capture run opens one writer for the OUTPUT it was
// given, hands it every frame as it is read back, and finishes it once with the music's span. The
// kind of output follows from the name: a directory of PNG frames and "music.wav", one PNG (the
// first frame only), or a video made by ffmpeg (H.264 + AAC in .mp4, FFV1 + FLAC in
// .mkv). The writing runs beside the drawing (threads that encode PNG frames side by side, or one
// that feeds ffmpeg's own process) behind a queue of a few frames, so memory stays small whatever
// the length.
//
// Nothing half-written is ever left under the asked name, and an earlier capture there is kept
// whole until the new one is complete: everything is written into a private staging directory
// (inside a directory output, beside a file output) and put in place at the end, all or nothing
// (output_directory.h, output_single_file.h). A writer that fails or is abandoned removes what it
// made and leaves the output as it was. The output is locked while the writer lives, so a second
// capture to it fails at its open. A name that cannot be written fails at the open, before
// anything is drawn. Nothing outside the output is ever written, created or removed, whatever
// stands at the hidden names the writer uses.
//
// Once the capture is asked to stop (settings.stopRequested), every wait on ffmpeg ends within
// kFfmpegStopGraceMs: a video that ffmpeg cannot finish in that time is abandoned. Main thread only
// (the writer's own threads are internal).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "capture/music_span.h"

enum CaptureOutputKind : uint8_t {
  kOutputDirectory,  // frame-000000.png, frame-000001.png, ... and music.wav
  kOutputPng,        // NAME.png: the one frame
  kOutputMp4,        // NAME.mp4: H.264 in yuv420p with AAC
  kOutputMkv,        // NAME.mkv: lossless, FFV1 with FLAC
};

struct FrameWriterSettings {
  CaptureOutputKind kind;
  std::string path;  // OUTPUT as given on the command line
  uint32_t width;
  uint32_t height;
  uint32_t fps;
  // Non-zero once the capture is asked to stop (set by a signal handler); null: never.
  const volatile sig_atomic_t* stopRequested = nullptr;
};

struct FrameWriter;

// Whether one of the names along `path` is a name that captures keep for their own files beside or
// inside an output (a lock, a staging directory, what the version before left): an output there
// would be taken by the next capture as its own leftover and removed. *name gets that name.
bool FrameWriterPathHasOwnName(const std::string& path, std::string* name);

// Opens the output: locks it, makes the directory when it is missing, checks that a file can take
// the name, or starts ffmpeg for a video. Returns null, with one line's text in *error naming the
// output, when that cannot be done or another capture is writing the output; for ffmpeg missing,
// the text says how to provide it.
FrameWriter* FrameWriterOpen(const FrameWriterSettings& settings, std::string* error);

// Frames are width x height BGRA pixels (4 bytes each; the alpha byte is not looked at), rows from
// the bottom as OpenGL reads them.
//
// The buffer for the next frame, from the writer's queue, for the caller to fill and then hand
// over with FrameWriterCommit; the call waits while the queue is full. Returns null once writing
// has failed (the reason comes from FrameWriterFinish).
uint8_t* FrameWriterSlot(FrameWriter* writer);
// Queues the frame filled into the buffer FrameWriterSlot gave. Returns false once writing has
// failed.
bool FrameWriterCommit(FrameWriter* writer);
// Hands over the next frame as a copy of `bgraBottomUp`: FrameWriterSlot, a copy,
// FrameWriterCommit.
bool FrameWriterPush(FrameWriter* writer, const uint8_t* bgraBottomUp);

// Frames handed over so far.
uint32_t FrameWriterFrames(const FrameWriter* writer);

// Waits for the queued frames, writes the sound track from `music` and puts the output in place,
// then frees the writer. A directory then holds exactly this capture's frames and, with music, its
// music.wav; other files in it stay. Returns false, with one line's text in *error (ffmpeg's last
// lines when it failed), when anything failed: the output is then as it was before the capture.
bool FrameWriterFinish(FrameWriter* writer, const MusicSpan& music, std::string* error);

// Ends without an output: ends ffmpeg, removes the staging directory (and the output directory when
// the writer made it and it is empty), and frees the writer. The output is as it was before the
// capture.
void FrameWriterAbandon(FrameWriter* writer);
