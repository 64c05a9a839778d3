// The outcome of one transcribed audio array: its text, segments, language and timings.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "MorvaneCore/PropertyLock.h"
#include "Telvari/Core/TranscriptionSegment.h"
#include "Telvari/Core/TranscriptionTimings.h"
#include "Telvari/Utilities/JSONCoding.h"

namespace telvari {

// Shared between the tasks of a transcription (hold it in a std::shared_ptr). Every field has a
// lock of its own that each single read or write takes, so reading several fields is no snapshot
// and a read-change-write of one field by two tasks at once can lose a change.
class TranscriptionResult {
 public:
  // seekTime: offset of the transcribed audio within a longer recording, in seconds.
  TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments,
                      std::string language, TranscriptionTimings timings,
                      std::optional<float> seekTime);
  // A field-by-field copy with locks of its own.
  TranscriptionResult(const TranscriptionResult& other);
  TranscriptionResult& operator=(const TranscriptionResult& other) = default;

  std::string text() const { return text_.wrappedValue(); }
  void setText(std::string text) { text_.setWrappedValue(std::move(text)); }
  std::vector<TranscriptionSegment> segments() const { return segments_.wrappedValue(); }
  void setSegments(std::vector<TranscriptionSegment> segments) {
    segments_.setWrappedValue(std::move(segments));
  }
  // Code of the language of the transcript.
  std::string language() const { return language_.wrappedValue(); }
  void setLanguage(std::string language) { language_.setWrappedValue(std::move(language)); }
  TranscriptionTimings timings() const { return timings_.wrappedValue(); }
  void setTimings(TranscriptionTimings timings) { timings_.setWrappedValue(std::move(timings)); }
  std::optional<float> seekTime() const { return seekTime_.wrappedValue(); }
  void setSeekTime(std::optional<float> seekTime) { seekTime_.setWrappedValue(seekTime); }

  // The words of every segment that has them, in order.
  std::vector<WordTiming> allWords() const;
  // One debug line per segment: "[Segment i] [start --> end] text".
  void logSegments() const;
  // The timing report, as one info message.
  void logTimings() const;

 private:
  morvane::PropertyLock<std::string> text_;
  morvane::PropertyLock<std::vector<TranscriptionSegment>> segments_;
  morvane::PropertyLock<std::string> language_;
  morvane::PropertyLock<TranscriptionTimings> timings_;
  morvane::PropertyLock<std::optional<float>> seekTime_;
};

// The plain value form of a result, without locks.
struct TranscriptionResultStruct {
  std::string text = {};
  std::vector<TranscriptionSegment> segments = {};
  std::string language = {};
  TranscriptionTimings timings = {};
  std::optional<float> seekTime = {};
};

using TranscriptionResults = std::vector<std::shared_ptr<TranscriptionResult>>;
// The results of one transcription request, or the error that ended it.
using TranscriptionResultsOutcome = std::variant<TranscriptionResults, std::exception_ptr>;

// Each outcome's results, or nothing for a failure; same length and order.
std::vector<std::optional<TranscriptionResults>> toOptionalArrays(
    const std::vector<TranscriptionResultsOutcome>& outcomes);

template <>
struct JSONCodec<TranscriptionResult> {
  // "seekTime" is always written, null when absent.
  static Json encode(const TranscriptionResult& result);
  // All five members are required; "seekTime" may be null.
  static TranscriptionResult decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<TranscriptionResultStruct> {
  // "seekTime" is left out when absent and may be missing when read.
  static Json encode(const TranscriptionResultStruct& result);
  static TranscriptionResultStruct decode(const Json& json, const std::string& path);
};

}  // namespace telvari
