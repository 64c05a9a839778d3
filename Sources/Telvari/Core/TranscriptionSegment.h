// One recognised segment of a transcription and the timings of its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Telvari/Utilities/JSONCoding.h"

namespace telvari {

// Equality and hashing treat canonically equivalent texts as equal and 0 as -0; a NaN equals
// nothing.
struct WordTiming {
  std::string word = {};
  std::vector<int64_t> tokens = {};
  // Seconds from the start of the audio.
  float start = 0;
  float end = 0;
  float probability = 0;

  float duration() const { return end - start; }
  friend bool operator==(const WordTiming& a, const WordTiming& b);
};

struct TranscriptionSegment {
  int64_t id = 0;
  // Sample position of the window that produced the segment.
  int64_t seek = 0;
  // Seconds from the start of the audio.
  float start = 0;
  float end = 0;
  std::string text = {};
  std::vector<int64_t> tokens = {};
  // One map per token, from token id to log-probability.
  std::vector<std::map<int64_t, float>> tokenLogProbs = {};
  float temperature = 0;
  float avgLogprob = 0;
  float compressionRatio = 0;
  float noSpeechProb = 0;
  // Present only when word timings were requested.
  std::optional<std::vector<WordTiming>> words = {};

  float duration() const { return end - start; }
  friend bool operator==(const TranscriptionSegment& a, const TranscriptionSegment& b);
};

// Told the final segments of each window, from any thread.
using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;

template <>
struct JSONCodec<WordTiming> {
  static Json encode(const WordTiming& word);
  static WordTiming decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<TranscriptionSegment> {
  // "words" is left out when absent.
  static Json encode(const TranscriptionSegment& segment);
  static TranscriptionSegment decode(const Json& json, const std::string& path);
};

}  // namespace telvari

template <>
struct std::hash<telvari::WordTiming> {
  size_t operator()(const telvari::WordTiming& word) const;
};

template <>
struct std::hash<telvari::TranscriptionSegment> {
  size_t operator()(const telvari::TranscriptionSegment& segment) const;
};
