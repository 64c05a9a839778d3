#pragma once

#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessor.h"

namespace morvane {

// [cls] A [sep] (B [sep]) when special tokens are asked for.
class BertProcessing : public PostProcessor {
 public:
  BertProcessing(std::string sep, std::string cls) : sep_(std::move(sep)), cls_(std::move(cls)) {}
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::vector<std::string>* tokensPair,
                                       bool addSpecialTokens) const override;

 private:
  std::string sep_;
  std::string cls_;
};

}  // namespace morvane
