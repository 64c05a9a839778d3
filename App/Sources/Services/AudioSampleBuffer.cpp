/*
 * Converts one captured buffer to mono float samples. The format is logged once per process. The
 * first channel is then read out of interleaved frames by stepping over the other channels: 32-bit
 * float values are kept as they are, and 16-bit integers are scaled to about -1 to 1.
 */
#include "Services/AudioSampleBuffer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Services/DebugLog.h"

namespace quibrant {
namespace {

std::string shortest(double value) {
  // The fewest decimals (at least one) that read back as the same value.
  char buffer[400];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    // Stops at the first precision that reads back equal, so 48000 prints as "48000.0". If none up
    // to 17 does, the 17-decimal text is kept.
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

void logFormatOnce(const AudioStreamDescription& format) {
  static std::atomic<bool> loggedAudioFormat{false};
  if (loggedAudioFormat.exchange(true)) return;
  auto flag = [&](uint32_t bit) { return (format.formatFlags & bit) != 0 ? "true" : "false"; };
  DebugLog::log("AUDIO FORMAT: sr=" + shortest(format.sampleRate) +
                " ch=" + std::to_string(format.channelsPerFrame) +
                " bits=" + std::to_string(format.bitsPerChannel) +
                " float=" + flag(AudioStreamDescription::isFloat) +
                " int=" + flag(AudioStreamDescription::isSignedInteger) +
                " nonInterleaved=" + flag(AudioStreamDescription::isNonInterleaved) +
                " bytesPerFrame=" + std::to_string(format.bytesPerFrame));
}

// Every `stride`-th value of type T from the start of `bytes`, each scaled by `scale`.
template <class T>
std::optional<std::vector<float>> firstChannel(std::span<const std::byte> bytes, size_t stride,
                                               float scale) {
  // The count comes from the bytes, not the frame count, and trailing bytes that do not fill a
  // value are ignored. Example: 8 bytes of 16-bit stereo give count 4 and stride 2, so values 0
  // and 2 are read.
  const size_t count = bytes.size() / sizeof(T);
  if (count == 0) return std::nullopt;
  std::vector<float> samples;
  samples.reserve((count + stride - 1) / stride);
  for (size_t i = 0; i < count; i += stride) {
    T value;
    // Copied rather than cast, since the bytes need not be aligned for T.
    std::memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
    samples.push_back(static_cast<float>(value) * scale);
  }
  return samples;
}

}  // namespace

std::optional<std::vector<float>> asFloatArray(const AudioSampleBuffer& buffer) {
  if (!buffer.format || buffer.sampleCount == 0) return std::nullopt;
  const AudioStreamDescription& format = *buffer.format;
  logFormatOnce(format);
  if (!buffer.data) return std::nullopt;
  const size_t stride = format.channelsPerFrame >= 2 ? format.channelsPerFrame : 1;
  if ((format.formatFlags & AudioStreamDescription::isFloat) != 0 && format.bitsPerChannel == 32) {
    return firstChannel<float>(*buffer.data, stride, 1.0f);
  }
  if (format.bitsPerChannel == 16) {
    return firstChannel<int16_t>(*buffer.data, stride, 1.0f / 32768.0f);
  }
  return std::nullopt;
}

}  // namespace quibrant
