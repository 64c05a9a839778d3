/*
 * Turns per-frame voice flags into sample ranges and seconds, and finds the longest silent stretch
 * of flags. The energy detector supplies the flags by handing fixed-length, possibly overlapping
 * chunks to the audio processor. Frame i starts at sample i * frameLengthSamples, so a flag index
 * maps to samples and seconds by that step alone.
 */
#include "Telvari/Core/Audio/VoiceActivityDetector.h"

#include <cmath>

#include "Telvari/Core/Audio/AudioProcessor.h"

namespace telvari {

std::vector<IndexRange> VoiceActivityDetector::calculateActiveChunks(
    std::span<const float> samples) const {
  const std::vector<bool> flags = voiceActivity(samples);
  const auto count = static_cast<int64_t>(samples.size());
  std::vector<IndexRange> ranges;
  bool newRange = true;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i]) {
      newRange = true;
      continue;
    }
    // The last frame may be partial: with 1600-sample frames and 4000 samples, frame 2 covers 3200
    // to 4000, clipped by count.
    int64_t start = int64_t(i) * frameLengthSamples_;
    int64_t end = std::min(count, start + frameLengthSamples_);
    // A voiced frame that follows a silent one, or comes first, opens a range; each following
    // voiced frame only moves that range's end.
    if (newRange)
      ranges.emplace_back(start, end);
    else
      ranges.back().second = end;
    newRange = false;
  }
  return ranges;
}

float VoiceActivityDetector::voiceActivityIndexToSeconds(int64_t index) const {
  return float(index * frameLengthSamples_) / float(sampleRate_);
}

std::optional<IndexRange> VoiceActivityDetector::findLongestSilence(
    const std::vector<bool>& flags) const {
  std::optional<IndexRange> longest;
  int64_t runStart = -1;
  // Ends the current silent run at an exclusive end; because only a strictly longer run replaces
  // the best, an equal later run never wins.
  auto close = [&](int64_t end) {
    if (runStart >= 0 && (!longest || end - runStart > longest->second - longest->first))
      longest = {runStart, end};
    runStart = -1;
  };
  for (size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i] && runStart < 0) runStart = int64_t(i);
    if (flags[i]) close(int64_t(i));
  }
  // A silent run that reaches the last flag is closed here at flags.size().
  close(int64_t(flags.size()));
  return longest;
}

EnergyVAD::EnergyVAD(int64_t sampleRate, int64_t frameLengthSamples, int64_t frameOverlapSamples,
                     float energyThreshold)
    : VoiceActivityDetector(sampleRate, frameLengthSamples, frameOverlapSamples),
      energyThreshold_(energyThreshold) {}

EnergyVAD EnergyVAD::fromSeconds(int64_t sampleRate, float frameLength, float frameOverlap,
                                 float energyThreshold) {
  return EnergyVAD(sampleRate, static_cast<int64_t>(frameLength * float(sampleRate)),
                   static_cast<int64_t>(frameOverlap * float(sampleRate)), energyThreshold);
}

std::vector<bool> EnergyVAD::voiceActivity(std::span<const float> samples) const {
  if (frameLengthSamples() <= 0) return {};  // no frames can be made
  // The count rounds up so a trailing partial frame still gets a flag: 4000 samples in 1600-sample
  // frames gives 3 chunks.
  auto chunkCount =
      static_cast<int64_t>(std::ceil(double(samples.size()) / double(frameLengthSamples())));
  return AudioProcessor::calculateVoiceActivityInChunks(samples, chunkCount, frameLengthSamples(),
                                                        frameOverlapSamples(), energyThreshold_);
}

}  // namespace telvari
