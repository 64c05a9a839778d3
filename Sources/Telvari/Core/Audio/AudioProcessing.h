// The engine's audio front end: the replaceable interface and the types it passes around.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Audio/PCMBuffer.h"
#include "Platform/ML/MLMultiArray.h"
#include "Telvari/Core/Audio/AudioSampleStream.h"

namespace telvari {

// Buffers are shared: an operation may hand back the very buffer it was given.
using PCMBufferPtr = std::shared_ptr<platform::audio::PCMBuffer>;
// The fixed-length model input that the feature extractor accepts.
using AudioProcessorOutputType = platform::ml::MLMultiArray;
using AudioBufferCallback = std::function<void(const std::vector<float>& samples)>;
// The samples of one file, or the error that loading it raised.
using AudioLoadResult = std::variant<std::vector<float>, std::exception_ptr>;

// Raw pixels made from sample bytes: 32 bits per pixel, alpha first and premultiplied,
// little-endian.
struct WaveformImage {
  int64_t width = 0;
  int64_t height = 0;
  int64_t bytesPerRow = 0;
  std::vector<uint8_t> pixels;
};

class AudioProcessing {
 public:
  virtual ~AudioProcessing() = default;

  // Every captured sample since the last start, less purged ones: 16 kHz mono.
  virtual std::vector<float> audioSamples() const = 0;
  virtual void purgeAudioSamples(int64_t keepingLast) = 0;
  // Each captured buffer's loudness relative to the quietest recent one, 0 ... 1.
  virtual std::vector<float> relativeEnergy() const = 0;
  virtual int64_t relativeEnergyWindow() const = 0;
  virtual void setRelativeEnergyWindow(int64_t window) = 0;
  virtual void startRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt,
                                  AudioBufferCallback callback = nullptr) = 0;
  // The stream and its continuation; a start failure ends the stream with the error.
  virtual std::pair<AudioSampleStream, AudioSampleContinuation> startStreamingRecordingLive(
      std::optional<uint32_t> inputDeviceID = std::nullopt) = 0;
  virtual void pauseRecording() = 0;
  virtual void stopRecording() = 0;
  virtual void resumeRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt,
                                   AudioBufferCallback callback = nullptr) = 0;
  // Null when startAt lies outside the samples.
  virtual std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> audioArray,
                                                              int64_t startAt,
                                                              int64_t toLength) = 0;

  // Samples startAt ..< startAt + toLength as a float32 array of shape [toLength], zero-padded;
  // null (with an error line) when startAt lies outside the samples. saveSegment has no effect.
  static std::shared_ptr<platform::ml::MLMultiArray> padOrTrimAudio(
      std::span<const float> audioArray, int64_t startAt, int64_t toLength,
      bool saveSegment = false);
  // The whole file as 16 kHz mono (channels summed), loaded in a task of its own.
  static PCMBufferPtr loadAudioAsync(const std::string& path);
  // The samples' raw bytes as the pixels of a width × height image; an image larger than its
  // samples comes out empty.
  static WaveformImage createWaveformImage(std::span<const float> audio, double width,
                                           double height);
};

}  // namespace telvari
