// The text layer's error: bad regular expressions, failed Unicode operations and text that is not
// UTF-8.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::text {

class TextError : public std::runtime_error {
 public:
  enum class Case {
    invalidPattern,  // payload: the pattern and the compiler's complaint
    matchFailed,     // payload: the matcher's complaint (for example ill-formed UTF-8 input)
    unicodeFailure,  // payload: the ICU operation and its status
    illFormedUtf8,   // payload: where the text stops being UTF-8
  };

  TextError(Case errorCase, const std::string& message)
      : std::runtime_error(message), case_(errorCase) {}

  Case errorCase() const { return case_; }

 private:
  Case case_;
};

}  // namespace platform::text
