// Readiness of the translation language pair, as the control panel shows it.
#pragma once

#include <string>
#include <utility>

namespace quibrant {

class TranslationState {
 public:
  enum class Case { checking, notInstalled, preparing, ready, failed };

  static TranslationState checking() { return {Case::checking, {}}; }
  static TranslationState notInstalled() { return {Case::notInstalled, {}}; }
  static TranslationState preparing() { return {Case::preparing, {}}; }
  static TranslationState ready() { return {Case::ready, {}}; }
  static TranslationState failed(std::string message) { return {Case::failed, std::move(message)}; }

  Case kind() const { return kind_; }
  // The message of `failed`; empty for every other case.
  const std::string& message() const { return message_; }

  friend bool operator==(const TranslationState&, const TranslationState&) = default;

 private:
  TranslationState(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Case kind_;
  std::string message_;
};

}  // namespace quibrant
