// The pre-trained tokenizer of Llama-style files: a template post-processor derived from the
// beginning and end token settings, and for non-legacy files a metaspace pre-tokenizer instead of
// the normalizer.
#pragma once

#include <optional>

#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"

namespace morvane {

class LlamaPreTrainedTokenizer : public PreTrainedTokenizer {
 public:
  // Throws TokenizerError as PreTrainedTokenizer does, and mismatchedConfig when a beginning or end
  // token is asked for but not named.
  LlamaPreTrainedTokenizer(const Config& tokenizerConfig, const Config& tokenizerData, bool strict);

  std::vector<std::string> tokenize(std::string_view text) const override;

  bool isLegacy() const { return isLegacy_; }

 private:
  bool isLegacy_;
};

// A template post-processor built from add_bos_token/add_eos_token, or absent when
// `processorConfig` already describes a template. Throws TokenizerError(mismatchedConfig).
std::optional<Config> maybeUpdatePostProcessor(const Config& tokenizerConfig,
                                               const Config& processorConfig);

}  // namespace morvane
