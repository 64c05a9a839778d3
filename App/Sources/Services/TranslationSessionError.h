// The translation adapter's own error.
#pragma once

#include <stdexcept>

namespace quibrant {

class TranslationSessionError : public std::runtime_error {
 public:
  enum class Case { sessionUnavailable };

  // Every case shares one fixed message; only kind() tells them apart.
  explicit TranslationSessionError(Case kind)
      : std::runtime_error("The selected translation session is no longer available."),
        kind_(kind) {}

  Case kind() const { return kind_; }
  // Two errors are equal when their cases match; the message plays no part.
  friend bool operator==(const TranslationSessionError& a, const TranslationSessionError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  Case kind_;
};

}  // namespace quibrant
