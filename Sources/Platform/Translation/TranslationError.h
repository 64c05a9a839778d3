// Failures of the local translation service, each with a reason a user can read.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::translation {

class TranslationError : public std::runtime_error {
 public:
  enum class Case {
    serverUnavailable,  // no answer: connection refused, timed out, cut
    requestFailed,      // the server answered with an error status
    malformedAnswer,    // the answer is not what the API promises, or too large
    notInstalled,       // the server does not offer the language pair
    invalidAddress,     // the server's address is not an http(s) URL
  };

  TranslationError(Case kind, const std::string& reason);

  Case kind() const { return kind_; }

 private:
  Case kind_;
};

}  // namespace platform::translation
