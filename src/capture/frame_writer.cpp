#include "capture/frame_writer.h"

#include <chrono>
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
#include "capture/output_single_file.h"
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

// The files of a file output in its staging directory, where ffmpeg works: the picture, the
// encoded frames, the sound track and the video with the sound track beside them.
constexpr char kStagedPicture[] = "picture.png";
constexpr char kStagedMusic[] = "music.wav";
std::string StagedVideo(CaptureOutputKind kind) {
  return kind == kOutputMp4 ? "video.mp4" : "video.mkv";
}
std::string StagedMuxed(CaptureOutputKind kind) {
  return kind == kOutputMp4 ? "muxed.mp4" : "muxed.mkv";
}

// How often a wait for the writer's threads looks whether a stop's grace has run out.
constexpr auto kStopPollInterval = std::chrono::milliseconds(20);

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
  unsigned threadsRunning;  // the threads that have not ended yet

  // Owned by the writer's thread while it runs (picture and video outputs have one thread).
  OutputFile png;  // the one picture of a PNG output, closed by the finish
  bool pngWritten;
  FfmpegProcess ffmpeg;
  bool ffmpegRunning;  // set and read by the main thread only

  FfmpegStop stop;  // the capture's stop request, as the waits on ffmpeg see it

  OutputDirectory directory;  // a directory output
  OutputSingleFile single;    // a picture or video output
};

namespace {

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
      if (!OutputDirectoryFileOpen(writer->directory, OutputFrameName(index), &file, error)) {
        return false;
      }
      if (!PngFileWrite(&file, writer, bgra, error)) {
        OutputFileDiscard(&file);
        return false;
      }
      return OutputFileClose(&file, error);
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
    if (writer->queued.empty()) break;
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
  std::lock_guard<std::mutex> lock(writer->mutex);
  --writer->threadsRunning;
  writer->changed.notify_all();
}

// Waits on `changed` until `ready` holds. A thread blocked on ffmpeg's full pipe would hold the
// wait up for as long as ffmpeg likes: once the stop's grace has run out, ffmpeg is ended, which
// fails that write.
template <typename Ready>
void WriterWait(FrameWriter* writer, std::unique_lock<std::mutex>* lock, Ready ready) {
  while (!writer->changed.wait_for(*lock, kStopPollInterval, ready)) {
    if (writer->ffmpegRunning && FfmpegStopExpired(&writer->stop)) {
      FfmpegProcessTerminate(&writer->ffmpeg);
    }
  }
}

void WriterThreadStop(FrameWriter* writer, bool discard) {
  {
    std::unique_lock<std::mutex> lock(writer->mutex);
    writer->closing = true;
    writer->discarding = discard;
    writer->changed.notify_all();
    WriterWait(writer, &lock, [writer] { return writer->threadsRunning == 0; });
  }
  for (std::thread& thread : writer->threads) {
    if (thread.joinable()) thread.join();
  }
}

// Removes everything the writer made and lets its output go: a running ffmpeg, the staging
// directory (and the output directory when it made it and nothing else is in it). What was there
// before the capture stays as it was.
void WriterRemoveOutput(FrameWriter* writer) {
  if (writer->ffmpegRunning) FfmpegProcessKill(&writer->ffmpeg);
  writer->ffmpegRunning = false;
  OutputFileDiscard(&writer->png);
  if (writer->settings.kind == kOutputDirectory) {
    OutputDirectoryDiscard(&writer->directory);
  } else {
    OutputSingleFileDiscard(&writer->single);
  }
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
  args.push_back(FfmpegFileArgument(StagedVideo(s.kind)));
  return args;
}

// The second step of a video: the sound track written to a WAV file and muxed with the encoded
// video (copied as it is) into the staged muxed file.
bool VideoMux(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  const OutputFolder& staging = OutputSingleFileStaging(writer->single);
  OutputFile wav;
  if (!OutputFileOpen(&wav, staging, kStagedMusic, writer->path, error)) return false;
  if (!WavFileWrite(&wav, music, error)) {
    OutputFileDiscard(&wav);
    return false;
  }
  if (!OutputFileClose(&wav, error)) return false;

  const CaptureOutputKind kind = writer->settings.kind;
  std::vector<std::string> args{"-hide_banner",
                                "-loglevel",
                                "error",
                                "-nostdin",
                                "-y",
                                "-i",
                                FfmpegFileArgument(StagedVideo(kind)),
                                "-f",
                                "wav",
                                "-i",
                                FfmpegFileArgument(kStagedMusic),
                                "-map",
                                "0:v:0",
                                "-map",
                                "1:a:0",
                                "-c:v",
                                "copy"};
  if (kind == kOutputMp4) {
    args.insert(args.end(),
                {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"});
  } else {
    args.insert(args.end(), {"-c:a", "flac", "-f", "matroska"});
  }
  // Without the random ids and the date that Matroska would get otherwise, the same capture gives
  // the same bytes.
  args.insert(args.end(), {"-fflags", "+bitexact"});
  args.push_back(FfmpegFileArgument(StagedMuxed(kind)));

  FfmpegProcess mux;
  return FfmpegProcessStart(&mux, args, false, staging, &writer->stop, error) &&
         FfmpegProcessWait(&mux, error);
}

bool VideoFinish(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  if (writer->frames == 0) {
    *error = "cannot write " + writer->path + ": no frame was captured";
    return false;
  }
  writer->ffmpegRunning = false;
  if (!FfmpegProcessWait(&writer->ffmpeg, error)) return false;
  const CaptureOutputKind kind = writer->settings.kind;
  if (!music.read || music.sampleFrames == 0) {
    return OutputSingleFileCommit(&writer->single, StagedVideo(kind), error);
  }
  return VideoMux(writer, music, error) &&
         OutputSingleFileCommit(&writer->single, StagedMuxed(kind), error);
}

bool WriterFinishOutput(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  switch (writer->settings.kind) {
    case kOutputDirectory: {
      if (music.read) {
        OutputFile wav;
        if (!OutputDirectoryFileOpen(writer->directory, kStagedMusic, &wav, error)) return false;
        if (!WavFileWrite(&wav, music, error)) {
          OutputFileDiscard(&wav);
          return false;
        }
        if (!OutputFileClose(&wav, error)) return false;
      }
      return OutputDirectoryCommit(&writer->directory, writer->frames, music.read != nullptr,
                                   error);
    }
    case kOutputPng:
      if (!writer->pngWritten) {
        *error = "cannot write " + writer->path + ": no frame was captured";
        return false;
      }
      return OutputFileClose(&writer->png, error) &&
             OutputSingleFileCommit(&writer->single, kStagedPicture, error);
    case kOutputMp4:
    case kOutputMkv:
      return VideoFinish(writer, music, error);
  }
  return false;
}

bool WriterOpenOutput(FrameWriter* writer, std::string* error) {
  switch (writer->settings.kind) {
    case kOutputDirectory:
      return OutputDirectoryOpen(&writer->directory, writer->path, error);
    case kOutputPng:
      return OutputSingleFileOpen(&writer->single, writer->path, error) &&
             OutputFileOpen(&writer->png, OutputSingleFileStaging(writer->single), kStagedPicture,
                            writer->path, error);
    case kOutputMp4:
    case kOutputMkv:
      if (!OutputSingleFileOpen(&writer->single, writer->path, error)) return false;
      writer->ffmpegRunning =
          FfmpegProcessStart(&writer->ffmpeg, VideoEncodeArguments(writer), true,
                             OutputSingleFileStaging(writer->single), &writer->stop, error);
      return writer->ffmpegRunning;
  }
  return false;
}

}  // namespace

bool FrameWriterPathHasOwnName(const std::string& path, std::string* name) {
  size_t end = path.size();
  while (end > 0) {
    const size_t start = OutputNameStart(path.substr(0, end));
    std::string part = path.substr(start, end - start);
#ifdef _WIN32
    // Windows' names are the same in any case.
    for (char& c : part) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
#endif
    if (!part.empty() && (OutputDirectoryIsOwnName(part) || OutputSingleFileIsOwnName(part))) {
      *name = path.substr(start, end - start);
      return true;
    }
    end = start > 0 ? start - 1 : 0;
  }
  return false;
}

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
  writer->png = OutputFile{nullptr, ""};
  writer->stop.requested = settings.stopRequested;
  writer->stop.deadlineMs = 0;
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
  writer->threadsRunning = threads;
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
  WriterWait(writer, &lock, [writer] { return !writer->idle.empty() || writer->failed; });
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
  // A thread may be blocked on ffmpeg's full pipe: ending ffmpeg first frees it.
  if (writer->ffmpegRunning) FfmpegProcessTerminate(&writer->ffmpeg);
  WriterThreadStop(writer, true);
  WriterRemoveOutput(writer);
  delete writer;
}
