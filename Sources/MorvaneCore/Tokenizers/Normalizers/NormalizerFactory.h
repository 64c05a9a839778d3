#pragma once

#include <memory>

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"

namespace morvane {

class Config;

class NormalizerFactory {
 public:
  // No normalizer for a null configuration or one without a string "type"; throws TokenizerError
  // for an unknown type or a malformed configuration.
  static std::unique_ptr<const Normalizer> fromConfig(const Config& config);
};

}  // namespace morvane
