// The outcome of one decoding attempt of one window.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Telvari/Core/DecodingCache.h"
#include "Telvari/Core/DecodingFallback.h"
#include "Telvari/Core/TranscriptionTimings.h"

namespace telvari {

struct DecodingResult {
  // Language code of the attempt.
  std::string language = {};
  // Language code -> probability, from language detection.
  std::map<std::string, float> languageProbs = {};
  std::vector<int64_t> tokens = {};
  // One map per token, from token id to log-probability.
  std::vector<std::map<int64_t, float>> tokenLogProbs = {};
  std::string text = {};
  float avgLogProb = 0;
  float noSpeechProb = 0;
  float temperature = 0;
  float compressionRatio = 0;
  // The decoder's caches after the attempt, carried unchanged.
  std::optional<DecodingCache> cache = {};
  std::optional<TranscriptionTimings> timings = {};
  // Absent when no fallback rule fired.
  std::optional<DecodingFallback> fallback = {};

  // Empty texts and lists, zeros, and no cache, timings or fallback.
  static DecodingResult emptyResults() { return {}; }
};

}  // namespace telvari
