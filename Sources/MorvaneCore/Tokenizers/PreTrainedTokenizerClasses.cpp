/*
 * Keeps a lookup table, built once on first call, from a tokenizer class name to a factory; its
 * single entry builds a LlamaPreTrainedTokenizer from both configurations and the strict flag.
 */
#include "MorvaneCore/Tokenizers/PreTrainedTokenizerClasses.h"

#include "MorvaneCore/Tokenizers/LlamaPreTrainedTokenizer.h"

namespace morvane {

const std::unordered_map<std::string_view, PreTrainedTokenizerClasses::Factory>&
PreTrainedTokenizerClasses::tokenizerClasses() {
  static const std::unordered_map<std::string_view, Factory> table{
      {"LlamaTokenizer",
       [](const Config& tokenizerConfig, const Config& tokenizerData, bool strict) {
         return std::make_unique<LlamaPreTrainedTokenizer>(tokenizerConfig, tokenizerData, strict);
       }},
  };
  return table;
}

}  // namespace morvane
