// Errors that can say why they happened, apart from what happened.
#pragma once

#include <optional>
#include <string>

namespace quibrant {

// A mix-in for exception classes: the pipeline reports an error's failure reason when it has one,
// else the exception's what().
class LocalizedError {
 public:
  virtual ~LocalizedError() = default;

  // Why the failure happened, or nothing when the error cannot tell.
  virtual std::optional<std::string> failureReason() const = 0;
};

}  // namespace quibrant
