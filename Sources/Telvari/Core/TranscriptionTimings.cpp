/*
 * Turns transcription timings into a readable multi-line report and into JSON. The JSON codec
 * walks one table of member names and pointers to members, so encoding and decoding cover the same
 * 33 fields under the same names. A field added to the struct needs an entry here and a larger
 * array size in both places. The report reads the fields directly, derives rates and factors from
 * them, and formats each stage time with its run count and share.
 */
#include "Telvari/Core/TranscriptionTimings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "MorvaneCore/Logging.h"
#include "MorvaneCore/NumberText.h"

namespace telvari {

namespace {

using Field = double TranscriptionTimings::*;

// Member names and fields, in field order.
const std::array<std::pair<const char*, Field>, 33>& timingFields() {
  using T = TranscriptionTimings;
  // Built once on first use; the entries follow the declaration order of the struct.
  static const std::array<std::pair<const char*, Field>, 33> fields = {{
      {"pipelineStart", &T::pipelineStart},
      {"firstTokenTime", &T::firstTokenTime},
      {"inputAudioSeconds", &T::inputAudioSeconds},
      {"modelLoading", &T::modelLoading},
      {"prewarmLoadTime", &T::prewarmLoadTime},
      {"encoderLoadTime", &T::encoderLoadTime},
      {"decoderLoadTime", &T::decoderLoadTime},
      {"encoderSpecializationTime", &T::encoderSpecializationTime},
      {"decoderSpecializationTime", &T::decoderSpecializationTime},
      {"tokenizerLoadTime", &T::tokenizerLoadTime},
      {"audioLoading", &T::audioLoading},
      {"audioProcessing", &T::audioProcessing},
      {"logmels", &T::logmels},
      {"encoding", &T::encoding},
      {"decodingInit", &T::decodingInit},
      {"decodingLoop", &T::decodingLoop},
      {"decodingPredictions", &T::decodingPredictions},
      {"decodingFiltering", &T::decodingFiltering},
      {"decodingSampling", &T::decodingSampling},
      {"decodingFallback", &T::decodingFallback},
      {"decodingWindowing", &T::decodingWindowing},
      {"decodingKvCaching", &T::decodingKvCaching},
      {"decodingWordTimestamps", &T::decodingWordTimestamps},
      {"decodingNonPrediction", &T::decodingNonPrediction},
      {"totalAudioProcessingRuns", &T::totalAudioProcessingRuns},
      {"totalLogmelRuns", &T::totalLogmelRuns},
      {"totalEncodingRuns", &T::totalEncodingRuns},
      {"totalDecodingLoops", &T::totalDecodingLoops},
      {"totalKVUpdateRuns", &T::totalKVUpdateRuns},
      {"totalTimestampAlignmentRuns", &T::totalTimestampAlignmentRuns},
      {"totalDecodingFallbacks", &T::totalDecodingFallbacks},
      {"totalDecodingWindows", &T::totalDecodingWindows},
      {"fullPipeline", &T::fullPipeline},
  }};
  return fields;
}

}  // namespace

std::string timingReport(const TranscriptionTimings& t, int64_t totalTokens) {
  using morvane::Logging;
  // The larger of decoding loop and full pipeline, scaled by 1000, is the whole against which
  // every stage's share is taken.
  const double full = std::max(t.decodingLoop, t.fullPipeline) * 1000;
  auto stage = [full](double time, double runs) {
    return Logging::formatTimeWithPercentage(time, runs, full);
  };
  // For example, 5 s of work on 20 s of audio gives 0.250, and its inverse, the speed factor,
  // 4.000.
  const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;
  std::string report;
  // Audio loading, like matrix init below, counts as a single run.
  report += "---- Transcription Timings ----\nAudio Load:          " + stage(t.audioLoading, 1);
  report += "\nAudio Processing:    " + stage(t.audioProcessing, t.totalAudioProcessingRuns);
  report += "\nMels:                " + stage(t.logmels, t.totalLogmelRuns);
  report += "\nEncoding:            " + stage(t.encoding, t.totalEncodingRuns);
  report += "\nMatrices Init:       " + stage(t.decodingInit, 1);
  // Each stage is paired with its own run count: predictions, filtering and sampling with decoding
  // loops, and KV caching with its update runs.
  report += "\nDecoding:            " + stage(t.decodingPredictions, t.totalDecodingLoops);
  report += "\nNon-inference:       " + stage(t.decodingNonPrediction, t.totalDecodingLoops);
  report += "\n- Logit Filtering:   " + stage(t.decodingFiltering, t.totalDecodingLoops);
  report += "\n- Sampling:          " + stage(t.decodingSampling, t.totalDecodingLoops);
  report += "\n- Kv Caching:        " + stage(t.decodingKvCaching, t.totalKVUpdateRuns);
  report +=
      "\n- Word Timestamps:   " + stage(t.decodingWordTimestamps, t.totalTimestampAlignmentRuns);
  // Windowing minus word timestamps: 2.0 s and 0.5 s show 1.5 s of windowing alone.
  report += "\n- Windowing:         " +
            stage(t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows);
  report += "\nFallbacks:           " + stage(t.decodingFallback, t.totalDecodingFallbacks);
  report += "\nDecoding Full Loop:  " + stage(t.decodingLoop, t.totalDecodingLoops);
  // Each " seconds" unit is written at the start of the following append, so these pieces must
  // stay in this order.
  report += "\n-------------------------------\nModel Load Time:               " +
            morvane::NumberText::formatted("%.2f", t.modelLoading);
  report += " seconds\n- Prewarm:                     " +
            morvane::NumberText::formatted("%.2f", t.prewarmLoadTime);
  report += " seconds\n- Encoder:                     " +
            morvane::NumberText::formatted("%.2f", t.encoderLoadTime);
  report += " seconds\n- Decoder:                     " +
            morvane::NumberText::formatted("%.2f", t.decoderLoadTime);
  report += " seconds\n- Tokenizer:                   " +
            morvane::NumberText::formatted("%.2f", t.tokenizerLoadTime);
  report += " seconds\nInference Duration (Global):   " +
            morvane::NumberText::formatted("%.2f", t.fullPipeline);
  report += " seconds\n- Decoding Loop (Avg/window):  " +
            morvane::NumberText::formatted("%.2f", t.decodingLoop / t.totalAudioProcessingRuns);
  report += " seconds\n- Audio Windows:               " +
            morvane::NumberText::formatted("%.2f", t.totalAudioProcessingRuns);
  // A start at 100.0 and a first token at 100.8 print 0.80.
  report += "\nTime to first token:           " +
            morvane::NumberText::formatted("%.2f", t.firstTokenTime - t.pipelineStart);
  report += " seconds\nTotal Tokens:                  " + std::to_string(totalTokens);
  // Counts decoding loop steps, not totalTokens: 300 loops in 10 s print 30.00.
  report += "\nTokens per Second:             " +
            morvane::NumberText::formatted("%.2f", t.totalDecodingLoops / t.fullPipeline);
  report += " tok/s\nReal Time Factor:              " +
            morvane::NumberText::formatted("%.3f", realTimeFactor);
  report += "\nSpeed Factor:                  " +
            morvane::NumberText::formatted("%.3f", 1 / realTimeFactor);
  report +=
      "\nFallbacks:                     " + morvane::NumberText::describe(t.totalDecodingFallbacks);
  return report;
}

Json JSONCodec<TranscriptionTimings>::encode(const TranscriptionTimings& timings) {
  Json json = Json::object();
  // encodeJSON writes each double under its table name.
  for (const auto& [name, field] : timingFields()) json[name] = encodeJSON(timings.*field);
  return json;
}

TranscriptionTimings JSONCodec<TranscriptionTimings>::decode(const Json& json,
                                                             const std::string& path) {
  JSONObjectReader in(json, path);
  TranscriptionTimings timings;
  // Each field is overwritten from its required member in table order, so no default value
  // survives a successful decode.
  for (const auto& [name, field] : timingFields()) timings.*field = in.required<double>(name);
  return timings;
}

}  // namespace telvari
