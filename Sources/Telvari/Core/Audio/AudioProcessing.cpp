/*
 * Audio helpers: copying a window of samples into a fixed-length float array, loading a file with
 * all channels summed, and packing samples into an image buffer.
 */
#include "Telvari/Core/Audio/AudioProcessing.h"

#include <algorithm>
#include <cstring>

#include "MorvaneCore/Logging.h"
#include "Platform/Concurrency/Task.h"
#include "Telvari/Core/Audio/AudioProcessor.h"

namespace telvari {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> AudioProcessing::padOrTrimAudio(std::span<const float> audioArray,
                                                              int64_t startAt, int64_t toLength,
                                                              bool) {
  const auto count = static_cast<int64_t>(audioArray.size());
  // A start outside the samples, which includes any start on empty audio, is logged and gives null
  // rather than an array.
  if (startAt < 0 || startAt >= count) {
    morvane::Logging::error("startIndex is outside the buffer size");
    return nullptr;
  }
  toLength = std::max<int64_t>(toLength, 0);
  const int64_t end = std::min(startAt + toLength, count);
  auto array =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{toLength}, MLMultiArrayDataType::float32);
  float* data = array->data<float>();
  std::copy(audioArray.begin() + startAt, audioArray.begin() + end, data);
  // Zero-pads past the copied samples. With 100 samples, start 90 and length 20, this copies 10
  // samples and adds 10 zeros. A negative length becomes an empty array.
  std::fill(data + (end - startAt), data + toLength, 0.0f);
  return array;
}

PCMBufferPtr AudioProcessing::loadAudioAsync(const std::string& path) {
  platform::Task<PCMBufferPtr> task([path] {
    return AudioProcessor::loadAudio(path, AudioInputConfig::ChannelMode::sumChannels());
  });
  return task.value();
}

WaveformImage AudioProcessing::createWaveformImage(std::span<const float> audio, double width,
                                                   double height) {
  WaveformImage image;
  image.width = static_cast<int64_t>(width);
  image.height = static_cast<int64_t>(height);
  // Four bytes per pixel match one float per pixel, so requiring width × height samples keeps the
  // copy below within the audio.
  if (image.width <= 0 || image.height <= 0 || image.width * image.height > int64_t(audio.size())) {
    return {};
  }
  image.bytesPerRow = image.width * 4;
  image.pixels.resize(static_cast<size_t>(image.bytesPerRow * image.height));
  std::memcpy(image.pixels.data(), audio.data(), image.pixels.size());
  return image;
}

}  // namespace telvari
