// Readiness of the selected speech-recognition model, as the control panel shows it.
#pragma once

#include <string>
#include <utility>

namespace quibrant {

class SpeechModelState {
 public:
  enum class Case { notInstalled, downloading, loadingModel, ready, failed };

  static SpeechModelState notInstalled() { return {Case::notInstalled, 0, {}}; }
  // `fraction` of the download done, 0 to 1.
  static SpeechModelState downloading(double fraction) { return {Case::downloading, fraction, {}}; }
  static SpeechModelState loadingModel() { return {Case::loadingModel, 0, {}}; }
  static SpeechModelState ready() { return {Case::ready, 0, {}}; }
  static SpeechModelState failed(std::string message) {
    return {Case::failed, 0, std::move(message)};
  }

  Case kind() const { return kind_; }
  // The fraction of `downloading`; 0 for every other case.
  double fraction() const { return fraction_; }
  // The message of `failed`; empty for every other case.
  const std::string& message() const { return message_; }

  friend bool operator==(const SpeechModelState&, const SpeechModelState&) = default;

 private:
  SpeechModelState(Case kind, double fraction, std::string message)
      : kind_(kind), fraction_(fraction), message_(std::move(message)) {}

  Case kind_;
  double fraction_;
  std::string message_;
};

}  // namespace quibrant
