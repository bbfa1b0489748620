#include "capture/frame_writer.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/ffmpeg_process.h"
#include "capture/output_file.h"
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

std::string FrameFileName(uint32_t index) {
  char name[32];
  snprintf(name, sizeof name, "frame-%06u.png", unsigned(index));
  return name;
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
  std::vector<bool> placed;  // directory: which frame files are in place (under `mutex`)

  // Owned by the writer's thread while it runs (picture and video outputs have one thread).
  OutputFile png;  // the one picture of a PNG output, committed by the finish
  bool pngWritten;
  FfmpegProcess ffmpeg;
  bool ffmpegRunning;

  bool madeDirectory;
  std::string videoTemp;  // video: what the first ffmpeg run makes
};

namespace {

std::string FramePath(const FrameWriter* writer, uint32_t index) {
  return writer->path + "/" + FrameFileName(index);
}

constexpr size_t kNoSlot = SIZE_MAX;

bool PngFileWrite(OutputFile* file, const FrameWriter* writer, const uint8_t* bgra,
                  std::string* error) {
  size_t size = 0;
  uint8_t* png = PngEncode(bgra, writer->settings.width, writer->settings.height, &size);
  if (!png) {
    *error = "cannot write " + file->path + ": out of memory while encoding the frame";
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
      if (!OutputFileOpen(&file, FramePath(writer, index), error)) return false;
      if (!PngFileWrite(&file, writer, bgra, error)) {
        OutputFileDiscard(&file);
        return false;
      }
      if (!OutputFileCommit(&file, error)) return false;
      std::lock_guard<std::mutex> lock(writer->mutex);
      if (writer->placed.size() <= index) writer->placed.resize(index + 1, false);
      writer->placed[index] = true;
      return true;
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

// Removes everything the writer made: the temporary files, a running ffmpeg and its output, the
// frames it put in place, and the directory when it made it and nothing else is in it.
void WriterRemoveOutput(FrameWriter* writer) {
  if (writer->ffmpegRunning) FfmpegProcessKill(&writer->ffmpeg);
  writer->ffmpegRunning = false;
  if (!writer->videoTemp.empty()) remove(writer->videoTemp.c_str());
  OutputFileDiscard(&writer->png);
  for (uint32_t i = 0; i < writer->placed.size(); ++i) {
    if (writer->placed[i]) remove(FramePath(writer, i).c_str());
  }
  if (writer->madeDirectory) OutputDirRemoveIfEmpty(writer->path);
}

// Whether a file can be made under the hidden temporary name of `path`: tried once at the open,
// so an unwritable output is reported before anything is drawn.
bool OutputProbe(const std::string& path, std::string* error) {
  OutputFile probe;
  if (!OutputFileOpen(&probe, path, error)) return false;
  OutputFileDiscard(&probe);
  return true;
}

std::vector<std::string> VideoEncodeArguments(const FrameWriter* writer) {
  const FrameWriterSettings& s = writer->settings;
  std::vector<std::string> args{
      "-hide_banner", "-loglevel",
      "error",        "-y",
      "-f",           "rawvideo",
      "-pix_fmt",     "bgra",
      "-s",           std::to_string(s.width) + "x" + std::to_string(s.height),
      "-r",           std::to_string(s.fps),
      "-i",           "pipe:0"};
  if (s.kind == kOutputMp4) {
    // yuv420p halves the colour planes in both directions, so H.264 needs an even size: an odd
    // one gets one black row or column more.
    args.insert(args.end(),
                {"-vf", "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-crf", "18",
                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
  } else {
    args.insert(args.end(), {"-vf", "vflip", "-c:v", "ffv1", "-f", "matroska"});
  }
  args.push_back(FfmpegFileArgument(writer->videoTemp));
  return args;
}

// The second step of a video: the sound track written to a hidden WAV file and muxed with the
// encoded video (copied as it is) into a hidden file, which then takes the output's name.
bool VideoMux(FrameWriter* writer, const MusicSpan& music, std::string* error) {
  OutputFile wav;
  std::string wavPath = OutputTempPath(writer->path, ".music.wav");
  if (!OutputFileOpen(&wav, wavPath, error)) return false;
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
      if (!music.read) return true;
      OutputFile wav;
      if (!OutputFileOpen(&wav, writer->path + "/music.wav", error)) return false;
      if (!WavFileWrite(&wav, music, error)) {
        OutputFileDiscard(&wav);
        return false;
      }
      return OutputFileCommit(&wav, error);
    }
    case kOutputPng:
      if (!writer->pngWritten) {
        *error = "cannot write " + writer->path + ": no frame was captured";
        return false;
      }
      return OutputFileCommit(&writer->png, error);
    case kOutputMp4:
    case kOutputMkv:
      return VideoFinish(writer, music, error);
  }
  return false;
}

bool WriterOpenOutput(FrameWriter* writer, std::string* error) {
  switch (writer->settings.kind) {
    case kOutputDirectory:
      return OutputDirMake(writer->path, &writer->madeDirectory, error) &&
             OutputProbe(FramePath(writer, 0), error);
    case kOutputPng:
      return OutputFileOpen(&writer->png, writer->path, error);
    case kOutputMp4:
    case kOutputMkv:
      if (!OutputProbe(writer->path, error)) return false;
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
  writer->png = OutputFile{nullptr, "", ""};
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
