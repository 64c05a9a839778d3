// The sample layout used by every buffer of this library: 32-bit float, one plane per channel.
#pragma once

#include <cstdint>

namespace platform::audio {

struct AudioFormat {
  double sampleRate = 0;
  uint32_t channelCount = 0;

  bool isValid() const { return sampleRate > 0 && channelCount > 0; }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

}  // namespace platform::audio
