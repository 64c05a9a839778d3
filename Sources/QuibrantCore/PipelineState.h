// The application's run state; the pipeline itself never reads or writes it.
#pragma once

#include <string>
#include <utility>

namespace quibrant {

class PipelineState {
 public:
  enum class Case { idle, requestingPermission, running, error };

  static PipelineState idle() { return PipelineState(Case::idle, {}); }
  static PipelineState requestingPermission() {
    return PipelineState(Case::requestingPermission, {});
  }
  static PipelineState running() { return PipelineState(Case::running, {}); }
  // The last run or permission request failed; `message` is shown to the user.
  static PipelineState error(std::string message) {
    return PipelineState(Case::error, std::move(message));
  }

  Case kind() const { return kind_; }
  // The user's message for `error`; empty for every other case.
  const std::string& message() const { return message_; }

  friend bool operator==(const PipelineState&, const PipelineState&) = default;

 private:
  PipelineState(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Case kind_;
  std::string message_;
};

}  // namespace quibrant
