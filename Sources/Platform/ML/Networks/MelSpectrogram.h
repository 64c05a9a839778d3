// The "MelSpectrogram" network: 30 s of 16 kHz audio to Whisper's normalised log-mel features.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Network.h"
#include "Platform/ML/Networks/WorkspacePool.h"
#include "Platform/ML/Ops/LogMel.h"
#include "Platform/ML/Ops/PowerSpectrum.h"

namespace platform::ml {

// Hyperparameters: "n_mels", "n_fft", "hop_length", "n_samples", "n_frames". Weights:
// "mel_filters" [n_mels, n_fft/2 + 1].
class MelSpectrogram : public Network {
 public:
  static MLModelDescription expectedDescription(const nlohmann::json& hyperparameters);
  static std::unique_ptr<const Network> make(const NetworkParts& parts);

  explicit MelSpectrogram(const NetworkParts& parts);
  // "audio" float32 [n_samples] → "melspectrogram_features" float16 [1, n_mels, 1, n_frames].
  MLDictionaryFeatureProvider predict(const MLFeatureProvider& inputs) const override;

 private:
  // The hyperparameters, checked: the frames must lie within the reflect-padded audio.
  struct Dimensions {
    int melCount, fftSize, hopLength, sampleCount, frameCount;
    static Dimensions read(const nlohmann::json& hyperparameters);
  };

  Dimensions dimensions_;
  ops::LogMel logMel_;
  ops::PowerSpectrum spectrum_;
  // A prediction's mel levels before they are clamped.
  mutable networks::WorkspacePool<kernels::FloatBuffer> workspaces_;
};

}  // namespace platform::ml
