#pragma once

#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessor.h"

namespace morvane {

// Passes the first sequence through; the second one is dropped.
class ByteLevelPostProcessor : public PostProcessor {
 public:
  std::vector<std::string> postProcess(const std::vector<std::string>& tokens,
                                       const std::vector<std::string>*, bool) const override {
    return tokens;
  }
};

}  // namespace morvane
