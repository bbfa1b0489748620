#include "capture/frame_writer.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/ffmpeg_process.h"
#include "capture/output_directory.h"
#include "capture/output_file.h"
#include "capture/output_lock.h"
#include "capture/png_encode.h"
#include "capture/wav_file.h"

namespace {

// Frames that may wait between the drawing and the writing, beyond one per writing thread: enough
// to smooth out a slow frame on either side.
constexpr size_t kQueueSpareFrames = 2;
// PNG encoding is the slowest step of a directory capture, several times slower than drawing a
// frame; frames are encoded side by side on up to this many threads. Each holds one frame (33 MB
// at 3840 x 2160).
constexpr unsigned kMaxEncoders = 4;

// The threads that write a directory's frames: half the machine's cores, since the drawing itself
// (a software renderer above all) wants the rest, and at least one.
unsigned EncoderCount() {
  unsigned cores = std::thread::hardware_concurrency();
  unsigned count = cores / 2;
  if (count < 1) count = 1;
  return count < kMaxEncoders ? count : kMaxEncoders;
}

// The lossless video's slices per frame, which FFV1 encodes side by side: 6 across and 4 down,
// fewer on pictures too small to cut so. The count follows from the size alone, not the machine's
// cores, so the bytes are the same on every machine.
std::string Ffv1Slices(uint32_t width, uint32_t height) {
  if (width >= 6 && height >= 4) return "24";
  if (width >= 2 && height >= 2) return "4";
  return "1";
}

// ffmpeg reads a name with a colon as a protocol ("a:b.mp4") and one with a leading dash as an
// option; the file protocol named outright takes any path as it is.
std::string FfmpegFileArgument(const std::string& path) { return "file:" + path; }

}  // namespace

struct FrameWriter {
  FrameWriterSettings settings;
  std::string path;  // settings.path; for a directory without its trailing separators
  size_t frameBytes;
  uint32_t frames;               // committed so far (main thread)
  size_t slot;                   // the buffer FrameWriterSlot handed out, or kNoSlot
  std::vector<uint8_t> dropped;  // a picture's frames after the first go here

  // The queue: buffers circulate between `idle`, the caller's slot, `queued` and the threads that
  // write them (indices into `buffers`); queued frames carry their index.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<size_t> idle;
  std::deque<std::pair<size_t, uint32_t>> queued;
  uint32_t nextQueued;  // the index the next committed frame gets
  bool closing;         // no more frames come; the threads end once the queue is empty
  bool discarding;      // queued frames are dropped rather than written (abandon)
  bool failed;          // set by a thread, with `error`
  std::string error;
  std::vector<std::thread> threads;

  // Owned by the writer's thread while it runs (picture and video outputs have one thread).
  OutputFile png;  // the one picture of a PNG output, committed by the finish
  bool pngWritten;
  FfmpegProcess ffmpeg;
  bool ffmpegRunning;

  OutputDirectory directory;  // a directory output
  OutputLock lock;            // a file output's lock
  std::string videoTemp;      // video: what the first ffmpeg run makes
};

namespace {

std::string FramePath(const FrameWriter* writer, uint32_t index) {
  return OutputDirectoryStagedPath(writer->directory, OutputFrameName(index));
}

// Every hidden file a capture to the file `path` may make beside it, the lock aside: the picture's
// or the sound track's file while it is written, the encoded video, the muxed one.
std::vector<std::string> FileOutputHiddenPaths(const std::string& path) {
  const std::string wavPath = OutputTempPath(path, ".music.wav");
  return {OutputTempPath(path, ".partial"), OutputTempPath(path, ".video.partial"),
          OutputTempPath(path, ".mux.partial"), wavPath, OutputTempPath(wavPath, ".partial")};
}

constexpr size_t kNoSlot = SIZE_MAX;

bool PngFileWrite(OutputFile* file, const FrameWriter* writer, const uint8_t* bgra,
                  std::string* error) {
  size_t size = 0;
  uint8_t* png = PngEncode(bgra, writer->settings.width, writer->settings.height, &size);
  if (!png) {
    *error = "cannot write " + file->shownPath + ": out of memory while encoding the frame";
    return false;
  }
  bool written = OutputFileWrite(file, png, size, error);
  PngFree(png);
  return written;
}

// Writes frame `index` (a thread's part of a commit).
bool FrameWrite(FrameWriter* writer, uint32_t index, const uint8_t* bgra, std::string* error) {
  switch (writer->settings.kind) {
    case kOutputDirectory: {
      OutputFile file;
      if (!OutputFileOpen(&file, FramePath(writer, index), error,
                          writer->path + "/" + OutputFrameName(index))) {
        return false;
      }
      if (!PngFileWrite(&file, writer, bgra, error)) {
        OutputFileDiscard(&file);
        return false;
      }
      return OutputFileCommit(&file, error);
    }
    case kOutputPng:
      // The commit hands over the first frame only.
      writer->pngWritten = true;
      return PngFileWrite(&writer->png, writer, bgra, error);
    case kOutputMp4:
    case kOutputMkv:
      return FfmpegProcessWrite(&writer->ffmpeg, bgra, writer->frameBytes, error);
  }
  return false;
}

void WriterThreadRun(FrameWriter* writer) {
  for (;;) {
    std::unique_lock<std::mutex> lock(writer->mutex);
    writer->changed.wait(lock, [writer] { return !writer->queued.empty() || writer->closing; });
    if (writer->queued.empty()) return;
    const auto [buffer, index] = writer->queued.front();
    writer->queued.pop_front();
    bool write = !writer->failed && !writer->discarding;
    lock.unlock();

    std::string error;
    bool ok = !write || FrameWrite(writer, index, writer->buffers[buffer].data(), &error);

    lock.lock();
    if (!ok && !writer->failed) {
      writer->failed = true;
      writer->error = error;
    }
    writer->idle.push_back(buffer);
    writer->changed.notify_all();
  }
}

void WriterThreadStop(FrameWriter* writer, bool discard) {
  {
    std::lock_guard<std::mutex> lock(writer->mutex);
    writer->closing = true;
    writer->discarding = discard;
  }
  writer->changed.notify_all();
  for (std::thread& thread : writer->threads) {
    if (thread.joinable()) thread.join();
  }
}

// Removes everything the writer made and lets its output go: a running ffmpeg, the hidden files,
// the directory's staged files (and the directory when it made it and nothing else is in it). What
// was there before the capture stays as it was.
void WriterRemoveOutput(FrameWriter* writer) {
  if (writer->ffmpegRunning) FfmpegProcessKill(&writer->ffmpeg);
  writer->ffmpegRunning = false;
  OutputFileDiscard(&writer->png);
  if (writer->settings.kind == kOutputDirectory) {
    OutputDirectoryDiscard(&writer->directory);
    return;
  }
  // Without the lock, the hidden files may be another capture's.
  if (OutputLockHeld(writer->lock)) {
    for (const std::string& hidden : FileOutputHiddenPaths(writer->path)) remove(hidden.c_str());
  }
  OutputLockRelease(&writer->lock);
}

// Takes the lock of a file output, removes what a killed capture to the same name left, and checks
// that a file can take the name.
bool FileOutputOpen(FrameWriter* writer, std::string* error) {
  switch (OutputLockTake(&writer->lock, OutputTempPath(writer->path, ".lock"), error)) {
    case kOutputLockTaken:
      break;
    case kOutputLockBusy:
      *error = "cannot write " + writer->path + ": another capture is writing it";
      return false;
    case kOutputLockFailed:
      *error = "cannot write " + writer->path + ": " + *error;
      return false;
  }
  for (const std::string& hidden : FileOutputHiddenPaths(writer->path)) remove(hidden.c_str());
  return OutputNameCheck(writer->path, error);
}

std::vector<std::string> VideoEncodeArguments(const FrameWriter* writer) {
  const FrameWriterSettings& s = writer->settings;
  std::vector<std::string> args{
      "-hide_banner", "-loglevel",
      "error",        "-y",
      "-f",           "rawvideo",
      "-pix_fmt",     "bgr0",
      "-s",           std::to_string(s.width) + "x" + std::to_string(s.height),
      "-r",           std::to_string(s.fps),
      "-i",           "pipe:0"};
  if (s.kind == kOutputMp4) {
    // yuv420p halves the colour planes in both directions, so H.264 needs an even size: an odd
    // one gets one black row or column more.
    // x264's bytes depend on its thread count, which it would take from the machine's cores: a
    // fixed count gives the same video on every machine, and is no slower on two cores.
    args.insert(args.end(),
                {"-vf", "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-crf", "18",
                 "-threads", "8", "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
  } else {
    // RGB planes without alpha: the picture is opaque, as the PNG frames are.
    args.insert(args.end(), {"-vf", "vflip", "-c:v", "ffv1", "-level", "3", "-slices",
                             Ffv1Slices(s.width, s.height), "-slicecrc", "1", "-pix_fmt", "bgr0",
                             "-f", "matroska"});
  }
  args.insert(args.end(), {"-fflags", "+bitexact"});
  args.push_back(FfmpegFileArgument(writer->videoTemp));
  return args;
}

// The second step of a video: the sound track written to a hidden WAV file and muxed with the
// encoded video (copied as it is) into a hidden file, which then takes the output's name.
bool VideoMux(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  OutputFile wav;
  std::string wavPath = OutputTempPath(writer->path, ".music.wav");
  if (!OutputFileOpen(&wav, wavPath, error, writer->path)) return false;
  if (!WavFileWrite(&wav, music, error)) {
    OutputFileDiscard(&wav);
    return false;
  }
  if (!OutputFileCommit(&wav, error)) return false;

  bool mp4 = writer->settings.kind == kOutputMp4;
  std::string muxPath = OutputTempPath(writer->path, ".mux.partial");
  std::vector<std::string> args{"-hide_banner",
                                "-loglevel",
                                "error",
                                "-nostdin",
                                "-y",
                                "-i",
                                FfmpegFileArgument(writer->videoTemp),
                                "-f",
                                "wav",
                                "-i",
                                FfmpegFileArgument(wavPath),
                                "-map",
                                "0:v:0",
                                "-map",
                                "1:a:0",
                                "-c:v",
                                "copy"};
  if (mp4) {
    args.insert(args.end(),
                {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"});
  } else {
    args.insert(args.end(), {"-c:a", "flac", "-f", "matroska"});
  }
  // Without the random ids and the date that Matroska would get otherwise, the same capture gives
  // the same bytes.
  args.insert(args.end(), {"-fflags", "+bitexact"});
  args.push_back(FfmpegFileArgument(muxPath));

  FfmpegProcess mux;
  bool ok = FfmpegProcessStart(&mux, args, false, error) && FfmpegProcessWait(&mux, error);
  remove(wavPath.c_str());
  if (ok) ok = OutputRename(muxPath, writer->path, error);
  if (!ok) remove(muxPath.c_str());
  return ok;
}

bool VideoFinish(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  if (writer->frames == 0) {
    *error = "cannot write " + writer->path + ": no frame was captured";
    return false;
  }
  writer->ffmpegRunning = false;
  if (!FfmpegProcessWait(&writer->ffmpeg, error)) return false;
  if (!music.read || music.sampleFrames == 0)
    return OutputRename(writer->videoTemp, writer->path, error);
  if (!VideoMux(writer, music, error)) return false;
  remove(writer->videoTemp.c_str());
  return true;
}

bool WriterFinishOutput(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  switch (writer->settings.kind) {
    case kOutputDirectory: {
      if (music.read) {
        OutputFile wav;
        if (!OutputFileOpen(&wav, OutputDirectoryStagedPath(writer->directory, "music.wav"), error,
                            writer->path + "/music.wav")) {
          return false;
        }
        if (!WavFileWrite(&wav, music, error)) {
          OutputFileDiscard(&wav);
          return false;
        }
        if (!OutputFileCommit(&wav, error)) return false;
      }
      return OutputDirectoryCommit(&writer->directory, writer->frames, music.read != nullptr,
                                   error);
    }
    case kOutputPng:
      if (!writer->pngWritten) {
        *error = "cannot write " + writer->path + ": no frame was captured";
        return false;
      }
      if (!OutputFileCommit(&writer->png, error)) return false;
      OutputLockRelease(&writer->lock);
      return true;
    case kOutputMp4:
    case kOutputMkv:
      if (!VideoFinish(writer, music, error)) return false;
      OutputLockRelease(&writer->lock);
      return true;
  }
  return false;
}

bool WriterOpenOutput(FrameWriter* writer, std::string* error) {
  switch (writer->settings.kind) {
    case kOutputDirectory:
      return OutputDirectoryOpen(&writer->directory, writer->path, error);
    case kOutputPng:
      return FileOutputOpen(writer, error) && OutputFileOpen(&writer->png, writer->path, error);
    case kOutputMp4:
    case kOutputMkv:
      if (!FileOutputOpen(writer, error)) return false;
      writer->videoTemp = OutputTempPath(writer->path, ".video.partial");
      writer->ffmpegRunning =
          FfmpegProcessStart(&writer->ffmpeg, VideoEncodeArguments(writer), true, error);
      return writer->ffmpegRunning;
  }
  return false;
}

}  // namespace

FrameWriter* FrameWriterOpen(const FrameWriterSettings& settings, std::string* error) {
  if (settings.width == 0 || settings.height == 0 || settings.fps == 0 ||
      uint64_t(settings.width) * settings.height > SIZE_MAX / 4) {
    *error = "cannot write " + settings.path + ": the frame size or rate is zero or too large";
    return nullptr;
  }
  FrameWriter* writer = new FrameWriter();
  writer->settings = settings;
  writer->path = settings.path;
  if (settings.kind == kOutputDirectory) {
    while (writer->path.size() > 1 && (writer->path.back() == '/' || writer->path.back() == '\\'))
      writer->path.pop_back();
  }
  writer->frameBytes = size_t(settings.width) * settings.height * 4;
  writer->slot = kNoSlot;
  writer->png = OutputFile{nullptr, "", "", ""};
  if (!WriterOpenOutput(writer, error)) {
    WriterRemoveOutput(writer);
    delete writer;
    return nullptr;
  }
  // A video is fed in order by one thread; a picture has one frame.
  const unsigned threads = settings.kind == kOutputDirectory ? EncoderCount() : 1;
  const size_t buffers = settings.kind == kOutputPng ? 1 : threads + kQueueSpareFrames;
  writer->buffers.resize(buffers);
  for (size_t i = 0; i < buffers; ++i) writer->idle.push_back(i);
  PngEncodeSetUp();
  for (unsigned i = 0; i < threads; ++i) writer->threads.emplace_back(WriterThreadRun, writer);
  return writer;
}

uint8_t* FrameWriterSlot(FrameWriter* writer) {
  // A picture holds only the first frame; the others are read into a buffer that is dropped.
  if (writer->settings.kind == kOutputPng && writer->frames > 0) {
    std::lock_guard<std::mutex> lock(writer->mutex);
    if (writer->failed) return nullptr;
    writer->dropped.resize(writer->frameBytes);
    return writer->dropped.data();
  }
  std::unique_lock<std::mutex> lock(writer->mutex);
  writer->changed.wait(lock, [writer] { return !writer->idle.empty() || writer->failed; });
  if (writer->failed) return nullptr;
  writer->slot = writer->idle.back();
  writer->idle.pop_back();
  lock.unlock();
  // Buffers are allocated at their first use and then reused.
  std::vector<uint8_t>& bytes = writer->buffers[writer->slot];
  bytes.resize(writer->frameBytes);
  return bytes.data();
}

bool FrameWriterCommit(FrameWriter* writer) {
  std::lock_guard<std::mutex> lock(writer->mutex);
  if (writer->slot == kNoSlot) {
    // A picture's frame after the first.
    ++writer->frames;
    return !writer->failed;
  }
  writer->queued.emplace_back(writer->slot, writer->nextQueued++);
  writer->slot = kNoSlot;
  ++writer->frames;
  writer->changed.notify_all();
  return true;
}

bool FrameWriterPush(FrameWriter* writer, const uint8_t* bgraBottomUp) {
  uint8_t* slot = FrameWriterSlot(writer);
  if (!slot) return false;
  memcpy(slot, bgraBottomUp, writer->frameBytes);
  return FrameWriterCommit(writer);
}

uint32_t FrameWriterFrames(const FrameWriter* writer) { return writer->frames; }

bool FrameWriterFinish(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  WriterThreadStop(writer, false);
  bool ok = !writer->failed;
  if (!ok) *error = writer->error;
  if (writer->failed && writer->ffmpegRunning) {
    // A frame that could not go to ffmpeg usually means ffmpeg has ended; its own words say why.
    writer->ffmpegRunning = false;
    FfmpegProcessWait(&writer->ffmpeg, error);
  }
  if (ok) ok = WriterFinishOutput(writer, music, error);
  if (!ok) WriterRemoveOutput(writer);
  delete writer;
  return ok;
}

void FrameWriterAbandon(FrameWriter* writer) {
  if (!writer) return;
  WriterThreadStop(writer, true);
  WriterRemoveOutput(writer);
  delete writer;
}
