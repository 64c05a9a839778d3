/*
 * Builds, copies and reports transcription results and converts them to and from JSON. The locked
 * class is read only through its getters, so each helper works on copies taken one field at a
 * time. The plain struct is the lock-free form with a codec of its own. toOptionalArrays flattens
 * a batch of outcomes, keeping results and turning each error into an empty slot.
 */
#include "Telvari/Core/TranscriptionResult.h"

#include "MorvaneCore/Logging.h"
#include "MorvaneCore/NumberText.h"

namespace telvari {

TranscriptionResult::TranscriptionResult(std::string text,
                                         std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text_(std::move(text)),
      segments_(std::move(segments)),
      language_(std::move(language)),
      timings_(std::move(timings)),
      seekTime_(seekTime) {}

// PropertyLock's own copy would share the original's locks.
TranscriptionResult::TranscriptionResult(const TranscriptionResult& other)
    : text_(other.text()),
      segments_(other.segments()),
      language_(other.language()),
      timings_(other.timings()),
      seekTime_(other.seekTime()) {}

std::vector<WordTiming> TranscriptionResult::allWords() const {
  std::vector<WordTiming> words;
  // segments() copies the list once under its lock; segments without words add nothing.
  for (const auto& segment : segments()) {
    if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
  }
  return words;
}

void TranscriptionResult::logSegments() const {
  // One copy keeps index and line in step even if another task replaces the segments meanwhile,
  // e.g. "[Segment 0] [0.00 --> 2.50] Hello".
  const auto all = segments();
  for (size_t i = 0; i < all.size(); ++i) {
    morvane::Logging::debug("[Segment " + std::to_string(i) + "] [" +
                            morvane::NumberText::formatted("%.2f", all[i].start) + " --> " +
                            morvane::NumberText::formatted("%.2f", all[i].end) + "] " +
                            all[i].text);
  }
}

void TranscriptionResult::logTimings() const {
  const auto recorded = timings();
  int64_t totalTokens = 0;
  // Segments of 10 and 7 tokens give totalTokens 17.
  for (const auto& segment : segments()) totalTokens += static_cast<int64_t>(segment.tokens.size());
  morvane::Logging::info(timingReport(recorded, totalTokens));
}

std::vector<std::optional<TranscriptionResults>> toOptionalArrays(
    const std::vector<TranscriptionResultsOutcome>& outcomes) {
  std::vector<std::optional<TranscriptionResults>> arrays;
  arrays.reserve(outcomes.size());
  for (const auto& outcome : outcomes) {
    if (const auto* results = std::get_if<TranscriptionResults>(&outcome)) {
      // Copies the vector of shared pointers, so the optional refers to the same result objects;
      // the exception of a failure is dropped.
      arrays.emplace_back(*results);
    } else {
      arrays.emplace_back(std::nullopt);
    }
  }
  return arrays;
}

Json JSONCodec<TranscriptionResult>::encode(const TranscriptionResult& result) {
  return Json{{"text", result.text()},
              {"segments", encodeJSON(result.segments())},
              {"language", result.language()},
              {"timings", encodeJSON(result.timings())},
              {"seekTime", encodeJSON(result.seekTime())}};
}

TranscriptionResult JSONCodec<TranscriptionResult>::decode(const Json& json,
                                                           const std::string& path) {
  // Decoded straight into the constructor, so the new result gets locks of its own.
  JSONObjectReader in(json, path);
  // Braces read the members in order, so the first bad one is the one reported.
  return TranscriptionResult{
      in.required<std::string>("text"), in.required<std::vector<TranscriptionSegment>>("segments"),
      in.required<std::string>("language"), in.required<TranscriptionTimings>("timings"),
      in.required<std::optional<float>>("seekTime")};
}

Json JSONCodec<TranscriptionResultStruct>::encode(const TranscriptionResultStruct& result) {
  Json json = {{"text", result.text},
               {"segments", encodeJSON(result.segments)},
               {"language", result.language},
               {"timings", encodeJSON(result.timings)}};
  // JSON written here without seekTime lacks a member that the TranscriptionResult codec requires.
  encodeOptionalMember(json, "seekTime", result.seekTime);
  return json;
}

TranscriptionResultStruct JSONCodec<TranscriptionResultStruct>::decode(const Json& json,
                                                                       const std::string& path) {
  JSONObjectReader in(json, path);
  // Designated initialisers are also evaluated in order, so the first bad member is reported here
  // too.
  return TranscriptionResultStruct{
      .text = in.required<std::string>("text"),
      .segments = in.required<std::vector<TranscriptionSegment>>("segments"),
      .language = in.required<std::string>("language"),
      .timings = in.required<TranscriptionTimings>("timings"),
      .seekTime = in.optional<float>("seekTime")};
}

}  // namespace telvari
