// The tokenizers' error.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane {

// Carries a case, an optional payload and a ready-made description; what() hands out that
// description.
class TokenizerError : public std::exception {
 public:
  enum class Case {
    unsupportedTokenizer,  // payload: class name
    tooLong,               // payload: message
    mismatchedConfig,      // payload: message
    missingConfig,
    missingTokenizerClassInConfig,
    missingVocab,
    malformedVocab,
    invalidComponent,  // payload: the whole message, e.g. "Unsupported Decoder type: Foo"
  };

  // The payload defaults to empty, for the cases whose text does not use it.
  explicit TokenizerError(Case errorCase, std::string payload = {});

  // Named constructors for the cases that need a payload.
  static TokenizerError unsupportedTokenizer(const std::string& name) {
    return TokenizerError(Case::unsupportedTokenizer, name);
  }
  static TokenizerError mismatchedConfig(const std::string& message) {
    return TokenizerError(Case::mismatchedConfig, message);
  }
  static TokenizerError invalidComponent(const std::string& message) {
    return TokenizerError(Case::invalidComponent, message);
  }

  Case errorCase() const { return case_; }
  const std::string& payload() const { return payload_; }
  const std::string& description() const { return description_; }
  // The pointer stays valid only as long as this error object lives.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Case case_;
  std::string payload_;
  // Built in the constructor from case_ and payload_, so it must stay declared after both.
  std::string description_;
};

}  // namespace morvane
