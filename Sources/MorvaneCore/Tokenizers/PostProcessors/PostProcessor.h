// Places special tokens around the token texts of an encoded input before they become ids.
#pragma once

#include <string>
#include <vector>

namespace morvane {

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;

  // `tokensPair` is the optional second sequence.
  virtual std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                               const std::vector<std::string>* tokensPair,
                                               bool addSpecialTokens) const = 0;
  std::vector<std::string> operator()(const std::vector<std::string>& tokens,
                                      const std::vector<std::string>* tokensPair,
                                      bool addSpecialTokens) const {
    return postProcess(tokens, tokensPair, addSpecialTokens);
  }
};

}  // namespace morvane
