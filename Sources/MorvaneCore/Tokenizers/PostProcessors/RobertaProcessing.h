#pragma once

#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessor.h"

namespace morvane {

// <s> A </s> (</s> B </s>), always; optionally trims the white space around tokens.
class RobertaProcessing : public PostProcessor {
 public:
  struct Options {
    std::string sep;
    std::string cls;
    bool trimOffset = true;
    bool addPrefixSpace = true;
  };

  explicit RobertaProcessing(Options options) : options_(std::move(options)) {}
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::vector<std::string>* tokensPair,
                                       bool addSpecialTokens) const override;

 private:
  std::string trim(const std::string& token) const;

  Options options_;
};

}  // namespace morvane
