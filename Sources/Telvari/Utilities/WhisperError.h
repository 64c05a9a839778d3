// The speech engine's one error type.
#pragma once

#include <stdexcept>
#include <string>

namespace telvari {

class WhisperError : public std::exception {
 public:
  enum class Case {
    tokenizerUnavailable,
    modelsUnavailable,
    audioProcessingFailed,
    decodingLogitsFailed,
    segmentingFailed,
    loadAudioFailed,
    prepareDecoderInputsFailed,
    transcriptionFailed,
    decodingFailed,
    microphoneUnavailable,
    initializationError,
  };

  WhisperError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Case kind() const { return kind_; }
  // The message without logging it.
  const std::string& message() const { return message_; }

  // The message; every read writes it to the shared logger at error level.
  std::string errorDescription() const;
  // Same as errorDescription(), so callers that only know std::exception log it too.
  const char* what() const noexcept override;

  friend bool operator==(const WhisperError& a, const WhisperError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  Case kind_;
  std::string message_;
};

}  // namespace telvari
