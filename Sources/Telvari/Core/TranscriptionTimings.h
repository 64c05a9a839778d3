// Where the time of a transcription went, and the timing report.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "Telvari/Utilities/JSONCoding.h"

namespace telvari {

// Durations in seconds; the fields named total... are counts. Built with designated initialisers;
// the two clock readings and inputAudioSeconds keep their initial values unless set.
struct TranscriptionTimings {
  // Clock readings in seconds; the greatest finite value means "not yet read".
  double pipelineStart = std::numeric_limits<double>::max();
  double firstTokenTime = std::numeric_limits<double>::max();
  double inputAudioSeconds = 0.001;
  double modelLoading = 0;
  double prewarmLoadTime = 0;
  double encoderLoadTime = 0;
  double decoderLoadTime = 0;
  double encoderSpecializationTime = 0;
  double decoderSpecializationTime = 0;
  double tokenizerLoadTime = 0;
  double audioLoading = 0;
  double audioProcessing = 0;
  double logmels = 0;
  double encoding = 0;
  double decodingInit = 0;
  double decodingLoop = 0;
  double decodingPredictions = 0;
  double decodingFiltering = 0;
  double decodingSampling = 0;
  double decodingFallback = 0;
  // Includes decodingWordTimestamps; the report shows the difference.
  double decodingWindowing = 0;
  double decodingKvCaching = 0;
  double decodingWordTimestamps = 0;
  double decodingNonPrediction = 0;
  double totalAudioProcessingRuns = 0;
  double totalLogmelRuns = 0;
  double totalEncodingRuns = 0;
  double totalDecodingLoops = 0;
  double totalKVUpdateRuns = 0;
  double totalTimestampAlignmentRuns = 0;
  double totalDecodingFallbacks = 0;
  double totalDecodingWindows = 0;
  double fullPipeline = 0;

  double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
  double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
  double speedFactor() const { return inputAudioSeconds / fullPipeline; }

  friend bool operator==(const TranscriptionTimings&, const TranscriptionTimings&) = default;
};

// The multi-line timing report of a transcription whose segments hold `totalTokens` tokens.
std::string timingReport(const TranscriptionTimings& timings, int64_t totalTokens);

template <>
struct JSONCodec<TranscriptionTimings> {
  // All 33 members, always; all required when reading.
  static Json encode(const TranscriptionTimings& timings);
  static TranscriptionTimings decode(const Json& json, const std::string& path);
};

}  // namespace telvari
