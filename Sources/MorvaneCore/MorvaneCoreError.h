// The shared module's error, raised for configurations that cannot be acted on.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane {

class MorvaneCoreError : public std::runtime_error {
 public:
  enum class Case { invalidConfiguration };

  static MorvaneCoreError invalidConfiguration(const std::string& message) {
    return MorvaneCoreError(Case::invalidConfiguration, message);
  }

  Case errorCase() const { return case_; }
  // The carried message, with no prefix (empty when the message is empty).
  std::string errorDescription() const { return what(); }

 private:
  MorvaneCoreError(Case errorCase, const std::string& message)
      : std::runtime_error(message), case_(errorCase) {}

  Case case_;
};

}  // namespace morvane
