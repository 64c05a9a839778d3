// An audio file opened for reading frame by frame, with a settable read position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioDecoder.h"
#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

namespace platform::audio {

// Any format FFmpeg reads (WAV, FLAC, MP3, Ogg, M4A, the audio of video files). The length is
// counted by decoding the file once when it is opened, so it is exact for lossy formats too.
class AudioFile {
 public:
  // Throws AudioError(openFailed) or, when the file breaks while being counted,
  // AudioError(readFailed).
  explicit AudioFile(const std::string& path);

  // The stream's rate and channel count.
  const AudioFormat& fileFormat() const { return format_; }
  // The format read() delivers: the file's rate and channels as float planar samples.
  const AudioFormat& processingFormat() const { return format_; }
  // Frames in the file.
  int64_t length() const { return length_; }

  int64_t framePosition() const { return position_; }
  // Moves the read position, clamped to 0 ... length; moving back decodes again from the start.
  void setFramePosition(int64_t frame);

  // Reads min(frameCount, capacity) frames from the read position into `buffer`, replacing its
  // contents; fewer at the end of the file. The buffer must be in the processing format.
  void read(PCMBuffer& buffer, uint32_t frameCount);

 private:
  bool fillPending();
  void skip(int64_t frames);

  std::string path_;
  AudioFormat format_;
  int64_t length_ = 0;
  int64_t position_ = 0;
  std::unique_ptr<AudioDecoder> decoder_;
  std::vector<std::vector<float>> pending_;  // decoded frames not read yet
  size_t pendingOffset_ = 0;
};

}  // namespace platform::audio
