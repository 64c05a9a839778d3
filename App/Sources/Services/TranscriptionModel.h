// The speech-recognition models the user can choose between.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quibrant {

class TranscriptionModel {
 public:
  enum Case { accurate, fast };

  constexpr TranscriptionModel(Case value) : value_(value) {}  // NOLINT: a case converts

  static constexpr std::array<Case, 2> allCases{accurate, fast};

  // The case whose raw value equals `rawValue` exactly, or nothing.
  static std::optional<TranscriptionModel> fromRawValue(std::string_view rawValue);

  // The stored value: "accurate" or "fast".
  std::string rawValue() const;
  std::string id() const { return rawValue(); }
  // The speech model variant the transcriber adapter is made with ("base", ...); its folder is
  // "openai_whisper-" followed by it.
  std::string modelName() const;
  std::string title() const;
  std::string detail() const;

  constexpr Case value() const { return value_; }
  constexpr operator Case() const { return value_; }  // NOLINT: switch over the cases

 private:
  Case value_;
};

}  // namespace quibrant
