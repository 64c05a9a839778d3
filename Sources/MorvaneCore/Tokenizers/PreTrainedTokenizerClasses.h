// Tokenizer classes with a pre-trained tokenizer of their own; every other class uses
// PreTrainedTokenizer.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"

namespace morvane {

class PreTrainedTokenizerClasses {
 public:
  using Factory = std::function<std::unique_ptr<const PreTrainedTokenizer>(
      const Config& tokenizerConfig, const Config& tokenizerData, bool strict)>;

  // Class name (without "Fast") -> the tokenizer to build; only "LlamaTokenizer".
  static const std::unordered_map<std::string_view, Factory>& tokenizerClasses();
};

}  // namespace morvane
