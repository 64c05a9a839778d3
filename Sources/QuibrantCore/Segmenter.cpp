#include "QuibrantCore/Segmenter.h"

#include <cmath>
#include <utility>

namespace quibrant {
namespace {

// Root mean square with the squares summed one after another in 32-bit float, so the result
// does not depend on how the compiler or the machine would vectorise it.
float loudnessOf(std::span<const float> chunk) {
  if (chunk.empty()) return 0;
  float sum = 0;
  for (float sample : chunk) sum += sample * sample;
  return std::sqrt(sum / static_cast<float>(chunk.size()));
}

}  // namespace

Segmenter::Segmenter(const SegmenterConfig& config) : config_(config) {}

std::vector<std::vector<float>> Segmenter::feed(std::span<const float> chunk) {
  // A NaN loudness compares false and so counts as voiced.
  const bool silent = loudnessOf(chunk) < config_.silenceThreshold;
  if (silent && buffer_.empty()) return {};  // leading silence is dropped
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  trailingSilence_ = silent ? trailingSilence_ + durationOf(chunk.size()) : 0;

  const double bufferDuration = durationOf(buffer_.size());
  if (trailingSilence_ >= config_.silenceDuration) {
    if (bufferDuration - trailingSilence_ >= config_.minUtterance) return {takeBuffer()};
    takeBuffer();
    return {};
  }
  if (bufferDuration >= config_.maxUtterance) return {takeBuffer()};
  return {};
}

std::optional<std::vector<float>> Segmenter::flush() {
  // An empty buffer holds no utterance, whatever the minimum.
  const bool longEnough = !buffer_.empty() && durationOf(buffer_.size()) >= config_.minUtterance;
  std::vector<float> remainder = takeBuffer();
  if (!longEnough) return std::nullopt;
  return remainder;
}

double Segmenter::durationOf(std::size_t sampleCount) const {
  return static_cast<double>(sampleCount) / config_.sampleRate;
}

std::vector<float> Segmenter::takeBuffer() {
  trailingSilence_ = 0;
  return std::exchange(buffer_, {});
}

}  // namespace quibrant
