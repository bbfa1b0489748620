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

// Frames that may wait between the drawing and the writing: enough to smooth out a slow frame on
// either side, few enough that a 4K capture holds under 100 MB.
constexpr size_t kQueueFrames = 3;

bool EndsWith(const std::string& text, const char* suffix) {
  size_t length = strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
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
  uint32_t frames;  // pushed so far (main thread)

  // The queue: buffers circulate between `idle` and `queued` (indices into `buffers`).
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<size_t> idle;
  std::deque<size_t> queued;
  bool closing;     // no more frames come; the thread ends once the queue is empty
  bool discarding;  // queued frames are dropped rather than written (abandon)
  bool failed;      // set by the thread, with `error`
  std::string error;
  std::thread thread;

  // Owned by the writer's thread while it runs.
  uint32_t framesPlaced;  // directory: frame files renamed into place, from frame 0
  OutputFile png;         // the one picture of a PNG output, committed by the finish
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

bool PngFileWrite(OutputFile* file, const FrameWriter* writer, const uint8_t* rgb,
                  std::string* error) {
  size_t size = 0;
  uint8_t* png = PngEncode(rgb, writer->settings.width, writer->settings.height, &size);
  if (!png) {
    *error = "cannot write " + file->path + ": out of memory while encoding the frame";
    return false;
  }
  bool written = OutputFileWrite(file, png, size, error);
  PngFree(png);
  return written;
}

// Writes frame `index` (the thread's part of a push).
bool FrameWrite(FrameWriter* writer, uint32_t index, const uint8_t* rgb, std::string* error) {
  switch (writer->settings.kind) {
    case kOutputDirectory: {
      OutputFile file;
      if (!OutputFileOpen(&file, FramePath(writer, index), error)) return false;
      if (!PngFileWrite(&file, writer, rgb, error)) {
        OutputFileDiscard(&file);
        return false;
      }
      if (!OutputFileCommit(&file, error)) return false;
      writer->framesPlaced = index + 1;
      return true;
    }
    case kOutputPng:
      // The push hands over the first frame only.
      writer->pngWritten = true;
      return PngFileWrite(&writer->png, writer, rgb, error);
    case kOutputMp4:
    case kOutputMkv:
      return FfmpegProcessWrite(&writer->ffmpeg, rgb, writer->frameBytes, error);
  }
  return false;
}

void WriterThreadRun(FrameWriter* writer) {
  uint32_t index = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(writer->mutex);
    writer->changed.wait(lock, [writer] { return !writer->queued.empty() || writer->closing; });
    if (writer->queued.empty()) return;
    size_t buffer = writer->queued.front();
    bool write = !writer->failed && !writer->discarding;
    lock.unlock();

    std::string error;
    bool ok = !write || FrameWrite(writer, index++, writer->buffers[buffer].data(), &error);

    lock.lock();
    if (!ok) {
      writer->failed = true;
      writer->error = error;
    }
    writer->queued.pop_front();
    writer->idle.push_back(buffer);
    writer->changed.notify_all();
  }
}

void WriterThreadStop(FrameWriter* writer, bool discard) {
  if (!writer->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(writer->mutex);
    writer->closing = true;
    writer->discarding = discard;
  }
  writer->changed.notify_all();
  writer->thread.join();
}

// Removes everything the writer made: the temporary files, a running ffmpeg and its output, the
// frames it put in place, and the directory when it made it and nothing else is in it.
void WriterRemoveOutput(FrameWriter* writer) {
  if (writer->ffmpegRunning) FfmpegProcessKill(&writer->ffmpeg);
  writer->ffmpegRunning = false;
  if (!writer->videoTemp.empty()) remove(writer->videoTemp.c_str());
  OutputFileDiscard(&writer->png);
  for (uint32_t i = 0; i < writer->framesPlaced; ++i) remove(FramePath(writer, i).c_str());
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
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y",
                                "-f", "rawvideo", "-pix_fmt", "rgb24",
                                "-s", std::to_string(s.width) + "x" + std::to_string(s.height),
                                "-r", std::to_string(s.fps), "-i", "pipe:0"};
  if (s.kind == kOutputMp4) {
    // yuv420p halves the colour planes in both directions, so H.264 needs an even size: an odd
    // one gets one black row or column more.
    args.insert(args.end(), {"-vf", "vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264",
                             "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                             "-f", "mp4"});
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
  std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                "-i", FfmpegFileArgument(writer->videoTemp),
                                "-f", "wav", "-i", FfmpegFileArgument(wavPath),
                                "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"};
  if (mp4) {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-f", "mp4"});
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

CaptureOutputKind CaptureOutputKindOf(const std::string& path) {
  if (EndsWith(path, ".png")) return kOutputPng;
  if (EndsWith(path, ".mp4")) return kOutputMp4;
  if (EndsWith(path, ".mkv")) return kOutputMkv;
  return kOutputDirectory;
}

FrameWriter* FrameWriterOpen(const FrameWriterSettings& settings, std::string* error) {
  if (settings.width == 0 || settings.height == 0 || settings.fps == 0 ||
      uint64_t(settings.width) * settings.height > SIZE_MAX / 3) {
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
  writer->frameBytes = size_t(settings.width) * settings.height * 3;
  writer->png = OutputFile{nullptr, "", ""};
  if (!WriterOpenOutput(writer, error)) {
    WriterRemoveOutput(writer);
    delete writer;
    return nullptr;
  }
  size_t buffers = settings.kind == kOutputPng ? 1 : kQueueFrames;
  writer->buffers.resize(buffers);
  for (size_t i = 0; i < buffers; ++i) writer->idle.push_back(i);
  writer->thread = std::thread(WriterThreadRun, writer);
  return writer;
}

bool FrameWriterPush(FrameWriter* writer, const uint8_t* rgbBottomUp) {
  // A picture holds only the first frame; the others are counted and dropped here.
  if (writer->settings.kind == kOutputPng && writer->frames > 0) {
    ++writer->frames;
    std::lock_guard<std::mutex> lock(writer->mutex);
    return !writer->failed;
  }
  std::unique_lock<std::mutex> lock(writer->mutex);
  writer->changed.wait(lock, [writer] { return !writer->idle.empty() || writer->failed; });
  if (writer->failed) return false;
  size_t buffer = writer->idle.back();
  writer->idle.pop_back();
  lock.unlock();

  // Buffers are allocated at their first use and then reused, so the copy costs no allocation.
  std::vector<uint8_t>& bytes = writer->buffers[buffer];
  bytes.assign(rgbBottomUp, rgbBottomUp + writer->frameBytes);

  lock.lock();
  writer->queued.push_back(buffer);
  ++writer->frames;
  writer->changed.notify_all();
  return true;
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
