#pragma once

#include <memory>

#include "MorvaneCore/Tokenizers/PostProcessors/PostProcessor.h"

namespace morvane {

class Config;

class PostProcessorFactory {
 public:
  // No post-processor for a null configuration or one without a string "type"; throws
  // TokenizerError for an unknown type or a malformed configuration.
  static std::unique_ptr<const PostProcessor> fromConfig(const Config& config);
};

}  // namespace morvane
