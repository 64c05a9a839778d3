// The per-request settings of the speech engine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/JSONCoding.h"

namespace telvari {

enum class DecodingTask { transcribe, translate };

const std::array<DecodingTask, 2>& allDecodingTasks();
// "transcribe" or "translate".
std::string_view description(DecodingTask task);

enum class ChunkingStrategy { none, vad };

const std::array<ChunkingStrategy, 2>& allChunkingStrategies();
// "none" or "vad".
std::string_view rawValue(ChunkingStrategy strategy);
// Exact, case-sensitive match of a raw value; nothing for any other text.
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view text);

// A sample range [start, end) of the audio.
using SeekClip = std::pair<int64_t, int64_t>;

// Built field by field with designated initialisers in field order; a field left out takes its
// default, and `detectLanguage` left out becomes the opposite of `usePrefillPrompt`.
struct DecodingOptions {
  bool verbose = false;
  DecodingTask task = DecodingTask::transcribe;
  // Code of the spoken language, such as "en".
  std::optional<std::string> language = {};
  float temperature = 0.0f;
  float temperatureIncrementOnFallback = 0.2f;
  // Further attempts after the first.
  int64_t temperatureFallbackCount = 5;
  int64_t sampleLength = Constants::maxTokenContext;
  int64_t topK = 5;
  bool usePrefillPrompt = true;
  bool detectLanguage = !usePrefillPrompt;
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<float> maxInitialTimestamp = {};
  std::optional<int64_t> maxWindowSeek = {};
  // Clip boundaries in seconds: start, end, start, end, ...
  std::vector<float> clipTimestamps = {};
  float windowClipTime = 1.0f;
  std::optional<std::vector<int64_t>> promptTokens = {};
  std::optional<std::vector<int64_t>> prefixTokens = {};
  bool suppressBlank = false;
  std::vector<int64_t> suppressTokens = {};
  std::optional<float> compressionRatioThreshold = 2.4f;
  std::optional<float> logProbThreshold = -1.0f;
  std::optional<float> firstTokenLogProbThreshold = -1.5f;
  std::optional<float> noSpeechThreshold = 0.6f;
  // Requests a batch transcription runs at once; 0: all.
  int64_t concurrentWorkerCount = 16;
  std::optional<ChunkingStrategy> chunkingStrategy = {};

  // The clips as sample ranges of content `contentFrames` samples long. Every boundary is
  // limited to [0, contentFrames] (a clip past the end would make windows outside the audio);
  // an odd last start runs to the end; no clips means the whole content.
  std::vector<SeekClip> prepareSeekClips(int64_t contentFrames) const;

  friend bool operator==(const DecodingOptions&, const DecodingOptions&) = default;
};

template <>
struct JSONCodec<DecodingTask> {
  // {"transcribe":{}} or {"translate":{}}.
  static Json encode(DecodingTask task);
  // Exactly one member named after a case; other names are ignored.
  static DecodingTask decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<ChunkingStrategy> {
  static Json encode(ChunkingStrategy strategy) { return std::string(rawValue(strategy)); }
  static ChunkingStrategy decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<DecodingOptions> {
  // One member per field; absent optional fields have no member.
  static Json encode(const DecodingOptions& options);
  // Every non-optional member is required; nothing is defaulted or derived.
  static DecodingOptions decode(const Json& json, const std::string& path);
};

}  // namespace telvari
