/*
 * Gives the decoding enums their names and lookups, turns clip timestamps in seconds into sample
 * ranges, and converts tasks, chunking strategies and whole option sets to and from JSON. Task
 * names and strategy raw values drive both encoding and decoding, so renaming a case changes the
 * JSON format. Options encode every field under its own name, leaving out only absent optionals,
 * and decoding reads them back by the same names.
 */
#include "Telvari/Core/DecodingOptions.h"

#include <algorithm>
#include <cmath>

namespace telvari {

const std::array<DecodingTask, 2>& allDecodingTasks() {
  static constexpr std::array<DecodingTask, 2> all = {DecodingTask::transcribe,
                                                      DecodingTask::translate};
  return all;
}

std::string_view description(DecodingTask task) {
  // Any value other than transcribe reads as "translate".
  return task == DecodingTask::transcribe ? "transcribe" : "translate";
}

const std::array<ChunkingStrategy, 2>& allChunkingStrategies() {
  static constexpr std::array<ChunkingStrategy, 2> all = {ChunkingStrategy::none,
                                                          ChunkingStrategy::vad};
  return all;
}

std::string_view rawValue(ChunkingStrategy strategy) {
  // Any value other than none reads as "vad".
  return strategy == ChunkingStrategy::none ? "none" : "vad";
}

std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view text) {
  for (auto strategy : allChunkingStrategies()) {
    if (rawValue(strategy) == text) return strategy;
  }
  // Also reached for an empty string.
  return std::nullopt;
}

namespace {

// Seconds to a sample index at 16 kHz (32-bit product, halves away from zero), limited to
// [0, contentFrames]; limiting in floating point first keeps huge or infinite values defined.
int64_t clipIndex(float seconds, int64_t contentFrames) {
  // For example, 1.5 s gives 24000, and 0.00003 s gives round(0.48) = 0.
  const float index = std::round(seconds * 16000.0f);
  if (!(index > 0.0f)) return 0;  // also NaN
  // Comparing as double avoids converting an out-of-range float to int64; for example, 1e30
  // seconds returns contentFrames.
  if (static_cast<double>(index) >= static_cast<double>(contentFrames)) return contentFrames;
  return static_cast<int64_t>(index);
}

}  // namespace

std::vector<SeekClip> DecodingOptions::prepareSeekClips(int64_t contentFrames) const {
  // A negative length is treated as empty audio, so every boundary collapses to 0.
  contentFrames = std::max<int64_t>(contentFrames, 0);
  std::vector<int64_t> indexes;
  for (float seconds : clipTimestamps) indexes.push_back(clipIndex(seconds, contentFrames));
  // With no timestamps, the lone start 0 is paired with the end by the next step, giving the
  // single clip [0, contentFrames].
  if (indexes.empty()) indexes.push_back(0);
  // For example, [1.0, 2.0, 5.0] with 160000 frames gives 16000, 32000, 80000 plus 160000, so the
  // clips are [16000, 32000) and [80000, 160000).
  if (indexes.size() % 2 == 1) indexes.push_back(contentFrames);
  std::vector<SeekClip> clips;
  // Pairs are taken as they are; a start later than its end is neither reordered nor dropped.
  for (size_t i = 0; i < indexes.size(); i += 2) clips.emplace_back(indexes[i], indexes[i + 1]);
  return clips;
}

Json JSONCodec<DecodingTask>::encode(DecodingTask task) {
  return Json{{std::string(description(task)), Json::object()}};
}

DecodingTask JSONCodec<DecodingTask>::decode(const Json& json, const std::string& path) {
  JSONObjectReader reader(json, path);
  std::optional<DecodingTask> found;
  int count = 0;
  // Counts how many case names appear as keys, so both names present and neither present end in
  // the same error.
  for (auto task : allDecodingTasks()) {
    if (json.contains(std::string(description(task)))) {
      found = task;
      ++count;
    }
  }
  if (count != 1) {
    throw JSONCodingError(JSONCodingError::Case::typeMismatch, path,
                          "Invalid number of keys found, expected one.");
  }
  const std::string key(description(*found));
  // The case's value must itself be an object, but its contents are never read.
  if (!json.at(key).is_object())
    throw typeMismatch(memberPath(path, key), "a dictionary", json.at(key));
  return *found;
}

ChunkingStrategy JSONCodec<ChunkingStrategy>::decode(const Json& json, const std::string& path) {
  const auto text = JSONCodec<std::string>::decode(json, path);
  if (auto strategy = chunkingStrategyFromRawValue(text)) return *strategy;
  // A string that matches no raw value is reported as corrupted data, with the text in the
  // message.
  throw JSONCodingError(JSONCodingError::Case::dataCorrupted, path,
                        "Cannot initialize ChunkingStrategy from invalid String value " + text);
}

Json JSONCodec<DecodingOptions>::encode(const DecodingOptions& o) {
  Json json = Json::object();
  json["verbose"] = o.verbose;
  json["task"] = encodeJSON(o.task);
  encodeOptionalMember(json, "language", o.language);
  json["temperature"] = encodeJSON(o.temperature);
  json["temperatureIncrementOnFallback"] = encodeJSON(o.temperatureIncrementOnFallback);
  json["temperatureFallbackCount"] = o.temperatureFallbackCount;
  json["sampleLength"] = o.sampleLength;
  json["topK"] = o.topK;
  json["usePrefillPrompt"] = o.usePrefillPrompt;
  json["detectLanguage"] = o.detectLanguage;
  json["skipSpecialTokens"] = o.skipSpecialTokens;
  json["withoutTimestamps"] = o.withoutTimestamps;
  json["wordTimestamps"] = o.wordTimestamps;
  encodeOptionalMember(json, "maxInitialTimestamp", o.maxInitialTimestamp);
  encodeOptionalMember(json, "maxWindowSeek", o.maxWindowSeek);
  // Clip timestamps are stored in seconds, before any conversion to samples.
  json["clipTimestamps"] = encodeJSON(o.clipTimestamps);
  json["windowClipTime"] = encodeJSON(o.windowClipTime);
  encodeOptionalMember(json, "promptTokens", o.promptTokens);
  encodeOptionalMember(json, "prefixTokens", o.prefixTokens);
  json["suppressBlank"] = o.suppressBlank;
  json["suppressTokens"] = encodeJSON(o.suppressTokens);
  encodeOptionalMember(json, "compressionRatioThreshold", o.compressionRatioThreshold);
  encodeOptionalMember(json, "logProbThreshold", o.logProbThreshold);
  encodeOptionalMember(json, "firstTokenLogProbThreshold", o.firstTokenLogProbThreshold);
  encodeOptionalMember(json, "noSpeechThreshold", o.noSpeechThreshold);
  json["concurrentWorkerCount"] = o.concurrentWorkerCount;
  // Written as the strategy's raw string through the codec above.
  encodeOptionalMember(json, "chunkingStrategy", o.chunkingStrategy);
  return json;
}

DecodingOptions JSONCodec<DecodingOptions>::decode(const Json& json, const std::string& path) {
  JSONObjectReader in(json, path);
  // Because detectLanguage is read here, a decoded value can disagree with usePrefillPrompt,
  // unlike a value built with that field left out.
  return DecodingOptions{
      .verbose = in.required<bool>("verbose"),
      .task = in.required<DecodingTask>("task"),
      .language = in.optional<std::string>("language"),
      .temperature = in.required<float>("temperature"),
      .temperatureIncrementOnFallback = in.required<float>("temperatureIncrementOnFallback"),
      .temperatureFallbackCount = in.required<int64_t>("temperatureFallbackCount"),
      .sampleLength = in.required<int64_t>("sampleLength"),
      .topK = in.required<int64_t>("topK"),
      .usePrefillPrompt = in.required<bool>("usePrefillPrompt"),
      .detectLanguage = in.required<bool>("detectLanguage"),
      .skipSpecialTokens = in.required<bool>("skipSpecialTokens"),
      .withoutTimestamps = in.required<bool>("withoutTimestamps"),
      .wordTimestamps = in.required<bool>("wordTimestamps"),
      .maxInitialTimestamp = in.optional<float>("maxInitialTimestamp"),
      .maxWindowSeek = in.optional<int64_t>("maxWindowSeek"),
      .clipTimestamps = in.required<std::vector<float>>("clipTimestamps"),
      .windowClipTime = in.required<float>("windowClipTime"),
      .promptTokens = in.optional<std::vector<int64_t>>("promptTokens"),
      .prefixTokens = in.optional<std::vector<int64_t>>("prefixTokens"),
      .suppressBlank = in.required<bool>("suppressBlank"),
      .suppressTokens = in.required<std::vector<int64_t>>("suppressTokens"),
      .compressionRatioThreshold = in.optional<float>("compressionRatioThreshold"),
      .logProbThreshold = in.optional<float>("logProbThreshold"),
      .firstTokenLogProbThreshold = in.optional<float>("firstTokenLogProbThreshold"),
      .noSpeechThreshold = in.optional<float>("noSpeechThreshold"),
      .concurrentWorkerCount = in.required<int64_t>("concurrentWorkerCount"),
      .chunkingStrategy = in.optional<ChunkingStrategy>("chunkingStrategy"),
  };
}

}  // namespace telvari
