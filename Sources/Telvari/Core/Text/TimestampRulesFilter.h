// Keeps timestamp tokens well-formed: no "no timestamps" token, timestamps in pairs and never
// decreasing, and a timestamp forced when timestamps together are likelier than any text token.
#pragma once

#include <optional>

#include "Telvari/Core/Text/LogitsFiltering.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"

namespace telvari {

class TimestampRulesFilter : public LogitsFiltering {
 public:
  // `sampleBegin`: the token count at which sampled tokens begin. `maxInitialTimestampIndex` is
  // kept for callers; no rule reads it.
  TimestampRulesFilter(const SpecialTokens& specialTokens, std::int64_t sampleBegin,
                       std::optional<std::int64_t> maxInitialTimestampIndex,
                       bool isModelMultilingual);

  std::int64_t sampleBegin() const { return sampleBegin_; }
  std::optional<std::int64_t> maxInitialTimestampIndex() const { return maxInitialTimestampIndex_; }
  bool isModelMultilingual() const { return isModelMultilingual_; }

  std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
      std::shared_ptr<platform::ml::MLMultiArray> logits,
      std::span<const std::int64_t> withTokens) const override;

 private:
  // Where sampled tokens begin; on a multilingual model only after a task token among the
  // first three, else nothing.
  std::optional<std::int64_t> sampleBegin(std::span<const std::int64_t> tokens) const;

  SpecialTokens specialTokens_;
  std::int64_t sampleBegin_;
  std::optional<std::int64_t> maxInitialTimestampIndex_;
  bool isModelMultilingual_;
};

}  // namespace telvari
