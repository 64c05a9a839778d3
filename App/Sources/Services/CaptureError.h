// Errors of system-audio capture that are the application's own, not the sound server's.
#pragma once

#include <stdexcept>
#include <string>

namespace quibrant {

class CaptureError : public std::runtime_error {
 public:
  enum class Case { noOutput };

  explicit CaptureError(Case kind);

  Case kind() const { return kind_; }
  int code() const { return 1; }

 private:
  Case kind_;
};

}  // namespace quibrant
