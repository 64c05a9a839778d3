/*
 * Chains normalizers, feeding each one's output to the next, so their order matters and an empty
 * chain copies its input unchanged.
 */
#pragma once

#include <memory>
#include <vector>

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"

namespace morvane {

// Applies its members in order, each to the previous result.
class NormalizerSequence : public Normalizer {
 public:
  explicit NormalizerSequence(std::vector<std::unique_ptr<const Normalizer>> normalizers)
      : normalizers_(std::move(normalizers)) {}
  std::string normalize(std::string_view text) const override {
    std::string result(text);
    for (const auto& normalizer : normalizers_) result = normalizer->normalize(result);
    return result;
  }

 private:
  // Held through unique_ptr, which makes the sequence non-copyable.
  std::vector<std::unique_ptr<const Normalizer>> normalizers_;
};

}  // namespace morvane
