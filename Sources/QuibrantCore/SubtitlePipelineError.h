// The subtitle pipeline's error: a recognition or translation failure with its reason.
#pragma once

#include <exception>
#include <string>

namespace quibrant {

// Offers no failure reason of its own; what() is the description.
class SubtitlePipelineError : public std::exception {
 public:
  enum class Case { transcription, translation };

  SubtitlePipelineError(Case kind, std::string reason);

  Case kind() const { return kind_; }
  // The reason of the underlying failure.
  const std::string& reason() const { return reason_; }
  // "Speech recognition failed: <reason>" or "Translation failed: <reason>".
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const SubtitlePipelineError& a, const SubtitlePipelineError& b) {
    return a.kind_ == b.kind_ && a.reason_ == b.reason_;
  }

 private:
  Case kind_;
  std::string reason_;
  std::string description_;
};

}  // namespace quibrant
