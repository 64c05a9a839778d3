// The error of making a 16-bit float array whose backing buffer cannot be made.
#pragma once

#include <functional>
#include <stdexcept>

namespace morvane {

class MLMultiArrayCreationError : public std::runtime_error {
 public:
  // There is a single case, so every instance of this error compares equal and hashes alike.
  enum class Case { pixelBufferFailed };

  // The message text is fixed, whatever the case.
  explicit MLMultiArrayCreationError(Case errorCase = Case::pixelBufferFailed)
      : std::runtime_error("Failed to create IOSurface-backed pixel buffer for MLMultiArray"),
        case_(errorCase) {}

  Case errorCase() const { return case_; }
  // Equality looks only at the case, never at the message.
  friend bool operator==(const MLMultiArrayCreationError& a, const MLMultiArrayCreationError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace morvane

// Lets the error serve as a key in unordered containers; equal cases give equal hashes, which
// matches operator==.
template <>
struct std::hash<morvane::MLMultiArrayCreationError> {
  std::size_t operator()(const morvane::MLMultiArrayCreationError& error) const noexcept {
    return std::hash<int>()(static_cast<int>(error.errorCase()));
  }
};
