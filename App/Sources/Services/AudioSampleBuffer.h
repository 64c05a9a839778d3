// One buffer of captured audio as the sound server hands it over: its format and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quibrant {

struct AudioStreamDescription {
  // Bits of formatFlags.
  static constexpr uint32_t isFloat = 1;
  static constexpr uint32_t isSignedInteger = 4;
  static constexpr uint32_t isNonInterleaved = 32;

  double sampleRate = 0;
  uint32_t formatFlags = 0;
  uint32_t bytesPerFrame = 0;
  uint32_t channelsPerFrame = 0;
  uint32_t bitsPerChannel = 0;
};

struct AudioSampleBuffer {
  std::optional<AudioStreamDescription> format;    // absent when the server gave none
  std::size_t sampleCount = 0;                     // frames in the buffer
  std::optional<std::span<const std::byte>> data;  // the first (and only) buffer's bytes
};

// The first channel of `buffer` as 32-bit float samples: float32 data as they are, 16-bit integer
// data divided by 32768. Nothing for a buffer without format, samples or data, or of any other
// format. Logs the first format it sees once per process.
std::optional<std::vector<float>> asFloatArray(const AudioSampleBuffer& buffer);

}  // namespace quibrant
