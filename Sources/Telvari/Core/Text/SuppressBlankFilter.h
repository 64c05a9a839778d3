// Forbids a blank start of the text: the single space and the end token at the first sampled
// position.
#pragma once

#include "Telvari/Core/Text/LogitsFiltering.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"

namespace telvari {

class SuppressBlankFilter : public LogitsFiltering {
 public:
  // `sampleBegin`: the token count at the first sampled position.
  SuppressBlankFilter(const SpecialTokens& specialTokens, std::int64_t sampleBegin);

  std::int64_t sampleBegin() const { return sampleBegin_; }

  // Acts only when withTokens holds exactly sampleBegin tokens.
  std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
      std::shared_ptr<platform::ml::MLMultiArray> logits,
      std::span<const std::int64_t> withTokens) const override;

 private:
  SpecialTokens specialTokens_;
  std::int64_t sampleBegin_;
};

}  // namespace telvari
