/*
 * Wraps one or two token sequences in the classification and separator tokens, or only
 * concatenates them when special tokens are off.
 */
#include "MorvaneCore/Tokenizers/PostProcessors/BertProcessing.h"

namespace morvane {

std::vector<std::string> BertProcessing::postProcess(const std::vector<std::string>& tokens,
                                                     const std::vector<std::string>* tokensPair,
                                                     bool addSpecialTokens) const {
  std::vector<std::string> result;
  if (!addSpecialTokens) {
    result = tokens;
    if (tokensPair != nullptr) result.insert(result.end(), tokensPair->begin(), tokensPair->end());
    return result;
  }
  result.push_back(cls_);
  result.insert(result.end(), tokens.begin(), tokens.end());
  result.push_back(sep_);
  // An empty second sequence adds no second separator: A=[x] with B=[] gives [cls, x, sep].
  if (tokensPair != nullptr && !tokensPair->empty()) {
    result.insert(result.end(), tokensPair->begin(), tokensPair->end());
    result.push_back(sep_);
  }
  return result;
}

}  // namespace morvane
