// A block of audio frames in the library's float planar layout, with room for a fixed number of
// frames.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Audio/AudioFormat.h"

namespace platform::audio {

class PCMBuffer {
 public:
  // All `frameCapacity` frames are allocated and zeroed; the buffer starts empty (frameLength 0).
  PCMBuffer(const AudioFormat& format, uint32_t frameCapacity);

  const AudioFormat& format() const { return format_; }
  uint32_t frameCapacity() const { return capacity_; }
  uint32_t frameLength() const { return length_; }
  // Throws std::out_of_range when `frames` exceeds the capacity.
  void setFrameLength(uint32_t frames);

  // The samples of one channel; valid for frameCapacity() frames.
  float* channelData(uint32_t channel) { return channels_.at(channel).data(); }
  const float* channelData(uint32_t channel) const { return channels_.at(channel).data(); }

 private:
  AudioFormat format_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  std::vector<std::vector<float>> channels_;
};

}  // namespace platform::audio
