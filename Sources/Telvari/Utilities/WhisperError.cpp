#include "Telvari/Utilities/WhisperError.h"

#include "MorvaneCore/Logging.h"

namespace telvari {

std::string WhisperError::errorDescription() const {
  morvane::Logging::error(message_);
  return message_;
}

const char* WhisperError::what() const noexcept {
  try {
    errorDescription();
  } catch (...) {
    // Logging must not turn reading an error into a second failure.
  }
  return message_.c_str();
}

}  // namespace telvari
