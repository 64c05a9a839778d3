// Frame-based voice activity detection: each frame of samples is voiced or silent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace telvari {

// A sample or frame range [start, end).
using IndexRange = std::pair<int64_t, int64_t>;

class VoiceActivityDetector {
 public:
  // frameLengthSamples is both the step and the length of a frame; frameOverlapSamples reaches
  // further.
  VoiceActivityDetector(int64_t sampleRate, int64_t frameLengthSamples, int64_t frameOverlapSamples)
      : sampleRate_(sampleRate),
        frameLengthSamples_(frameLengthSamples),
        frameOverlapSamples_(frameOverlapSamples) {}
  virtual ~VoiceActivityDetector() = default;

  int64_t sampleRate() const { return sampleRate_; }
  int64_t frameLengthSamples() const { return frameLengthSamples_; }
  int64_t frameOverlapSamples() const { return frameOverlapSamples_; }

  // One flag per frame, true when voiced.
  virtual std::vector<bool> voiceActivity(std::span<const float> samples) const = 0;
  virtual std::vector<bool> voiceActivityAsync(std::span<const float> samples) const {
    return voiceActivity(samples);
  }
  // The voiced sample ranges, one per run of voiced frames.
  virtual std::vector<IndexRange> calculateActiveChunks(std::span<const float> samples) const;
  virtual int64_t voiceActivityIndexToAudioSampleIndex(int64_t index) const {
    return index * frameLengthSamples_;
  }
  virtual float voiceActivityIndexToSeconds(int64_t index) const;
  // The longest run of silent frames, the earliest on ties; nothing when no frame is silent.
  virtual std::optional<IndexRange> findLongestSilence(const std::vector<bool>& flags) const;

 private:
  int64_t sampleRate_;
  int64_t frameLengthSamples_;
  int64_t frameOverlapSamples_;
};

// A frame is voiced when its root mean square is strictly above the threshold.
class EnergyVAD : public VoiceActivityDetector {
 public:
  EnergyVAD(int64_t sampleRate = 16000, int64_t frameLengthSamples = 1600,
            int64_t frameOverlapSamples = 0, float energyThreshold = 0.02f);
  // Frame length and overlap in seconds.
  static EnergyVAD fromSeconds(int64_t sampleRate, float frameLength, float frameOverlap,
                               float energyThreshold);

  float energyThreshold() const { return energyThreshold_; }
  std::vector<bool> voiceActivity(std::span<const float> samples) const override;

 private:
  float energyThreshold_;
};

}  // namespace telvari
