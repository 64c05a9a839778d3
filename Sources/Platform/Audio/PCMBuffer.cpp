/*
 * Allocates every channel at full capacity up front and keeps the count of valid frames within
 * that capacity.
 */
#include "Platform/Audio/PCMBuffer.h"

#include <stdexcept>
#include <string>

namespace platform::audio {

PCMBuffer::PCMBuffer(const AudioFormat& format, uint32_t frameCapacity)
    : format_(format),
      capacity_(frameCapacity),
      channels_(format.channelCount, std::vector<float>(frameCapacity)) {}

void PCMBuffer::setFrameLength(uint32_t frames) {
  // Lengths up to and including the capacity are accepted; capacity 1600 allows 0 through 1600.
  if (frames > capacity_) {
    throw std::out_of_range("frame length " + std::to_string(frames) + " exceeds capacity " +
                            std::to_string(capacity_));
  }
  length_ = frames;
}

}  // namespace platform::audio
