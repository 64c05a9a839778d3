// Sequential decoding of a file's first audio stream to float planar samples (FFmpeg).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace platform::audio {

class AudioDecoder {
 public:
  // Throws AudioError(openFailed) when the file cannot be opened or holds no decodable audio.
  explicit AudioDecoder(const std::string& path);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // The stream's own rate and channel count; every chunk comes in this format.
  const AudioFormat& format() const { return format_; }

  // Replaces `channels` with the next decoded frames, one vector per channel; false at the end of
  // the stream. Packets the decoder rejects as invalid are skipped; other failures throw
  // AudioError(readFailed).
  bool next(std::vector<std::vector<float>>& channels);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  AudioFormat format_;
};

}  // namespace platform::audio
