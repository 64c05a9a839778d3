// The verdict on one decoding attempt: whether to try again at a higher temperature.
#pragma once

#include <optional>
#include <string>

#include "Telvari/Core/DecodingOptions.h"

namespace telvari {

struct DecodingFallback {
  bool needsFallback = false;
  // The rule that fired: "firstTokenLogProbThreshold", "silence", "compressionRatioThreshold" or
  // "logProbThreshold".
  std::string fallbackReason = {};

  // The first rule that fires decides; nothing when none does. Comparisons are strict, so a NaN
  // fires nothing.
  static std::optional<DecodingFallback> verdict(const DecodingOptions& options,
                                                 bool isFirstTokenLogProbTooLow, float noSpeechProb,
                                                 float compressionRatio, float avgLogProb);

  friend bool operator==(const DecodingFallback&, const DecodingFallback&) = default;
};

}  // namespace telvari
