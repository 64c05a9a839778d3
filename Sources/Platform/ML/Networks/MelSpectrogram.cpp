/*
 * Turns a fixed-length float32 clip into float16 log-mel features. Dimensions::read checks that
 * every frame's window stays inside the audio mirrored once at each end, before anything is sized
 * by it. predict walks the power spectrum frame by frame, letting LogMel write each frame's levels
 * into a pooled buffer while the largest level is tracked. Only once every frame is done does
 * LogMel::finish turn the buffer and that maximum into the output array.
 */
#include "Platform/ML/Networks/MelSpectrogram.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Layers/Weights.h"
#include "Platform/ML/Networks/Hyperparameters.h"
#include "Platform/ML/Networks/NetworkFeatures.h"

namespace platform::ml {

MelSpectrogram::Dimensions MelSpectrogram::Dimensions::read(const nlohmann::json& hp) {
  constexpr const char* kind = "MelSpectrogram";
  Dimensions d{networks::positive(hp, "n_mels", kind),
               networks::positive(hp, "n_fft", kind, 1 << 14),
               networks::positive(hp, "hop_length", kind),
               networks::positive(hp, "n_samples", kind), networks::positive(hp, "n_frames", kind)};
  // Frame t reads samples t·hop − n_fft/2 to t·hop + n_fft/2 − 1, mirrored once at each end.
  const std::int64_t last =
      static_cast<std::int64_t>(d.frameCount - 1) * d.hopLength + (d.fftSize - 1 - d.fftSize / 2);
  // Mirroring reaches back n_fft/2 samples, which must be fewer than the audio, and forward to
  // index 2·(n_samples−1) at most. With n_fft 400, hop 160, 3000 frames and 480000 samples: last =
  // 2999·160 + 199 = 480039 ≤ 959998, and 200 < 480000. The product is taken in 64 bits, so a
  // large hop times many frames cannot overflow.
  networks::require(
      d.fftSize / 2 < d.sampleCount && last <= 2 * (static_cast<std::int64_t>(d.sampleCount) - 1),
      kind,
      std::to_string(d.frameCount) + " frames of " + std::to_string(d.fftSize) + " samples every " +
          std::to_string(d.hopLength) + " do not fit " + std::to_string(d.sampleCount) +
          " samples");
  return d;
}

MLModelDescription MelSpectrogram::expectedDescription(const nlohmann::json& hp) {
  const auto d = Dimensions::read(hp);
  MLModelDescription description;
  description.addInput(
      MLFeatureDescription::multiArray("audio", MLMultiArrayDataType::float32, {d.sampleCount}));
  description.addOutput(MLFeatureDescription::multiArray(
      "melspectrogram_features", MLMultiArrayDataType::float16, {1, d.melCount, 1, d.frameCount}));
  return description;
}

std::unique_ptr<const Network> MelSpectrogram::make(const NetworkParts& parts) {
  return std::make_unique<MelSpectrogram>(parts);
}

MelSpectrogram::MelSpectrogram(const NetworkParts& parts)
    : dimensions_(Dimensions::read(parts.hyperparameters)),
      // The filters first: their shape vouches for n_fft before its tables are built.
      logMel_{layers::Weights(*parts.weights)
                  .floats("mel_filters", {dimensions_.melCount, dimensions_.fftSize / 2 + 1}),
              dimensions_.melCount, dimensions_.fftSize / 2 + 1},
      spectrum_(dimensions_.fftSize, dimensions_.hopLength) {}

MLDictionaryFeatureProvider MelSpectrogram::predict(const MLFeatureProvider& inputs) const {
  const float* audio = networks::inputArray(inputs, "audio").data<float>();
  const int frames = dimensions_.frameCount;
  // The lambda sizes a buffer at melCount × frames floats, e.g. 80 × 3000 = 240000.
  const auto levels = workspaces_.take([&] {
    return std::make_unique<kernels::FloatBuffer>(static_cast<std::size_t>(logMel_.melCount()) *
                                                  frames);
  });
  // Starts at −∞ so the first finite level replaces it. A failed compare_exchange_weak reloads
  // seen, so the loop retries only while this level still beats what another frame stored; relaxed
  // order is enough because the value is read only after apply returns.
  std::atomic<float> largest{-INFINITY};
  spectrum_.apply(audio, dimensions_.sampleCount, frames, [&](int t, const float* power) {
    const float level = logMel_.frame(power, t, frames, levels->data());
    for (float seen = largest.load(std::memory_order_relaxed);
         level > seen && !largest.compare_exchange_weak(seen, level, std::memory_order_relaxed);) {
    }
  });
  auto features = std::make_shared<MLMultiArray>(
      std::vector<std::int64_t>{1, logMel_.melCount(), 1, frames}, MLMultiArrayDataType::float16);
  // finish needs the largest level of all frames, which is why levels are kept in full before any
  // feature is written.
  logMel_.finish(levels->data(), frames, largest.load(), networks::halfBits(*features));
  MLDictionaryFeatureProvider outputs;
  outputs.set("melspectrogram_features", MLFeatureValue(features));
  return outputs;
}

}  // namespace platform::ml
