// The speech transcriber adapter's own error.
#pragma once

#include <stdexcept>

namespace quibrant {

class SpeechModelError : public std::runtime_error {
 public:
  enum class Case { notDownloaded };

  // The message is fixed and does not depend on `kind`.
  explicit SpeechModelError(Case kind)
      : std::runtime_error("The speech model is not downloaded."), kind_(kind) {}

  Case kind() const { return kind_; }
  // Errors are equal when their cases are equal; the message is not compared.
  friend bool operator==(const SpeechModelError& a, const SpeechModelError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  Case kind_;
};

}  // namespace quibrant
