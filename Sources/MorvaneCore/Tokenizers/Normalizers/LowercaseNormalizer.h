#pragma once

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"
#include "Platform/Text/Unicode.h"

namespace morvane {

// Unicode default lower-casing, independent of the locale.
class LowercaseNormalizer : public Normalizer {
 public:
  std::string normalize(std::string_view text) const override {
    return platform::text::toLower(text);
  }
};

}  // namespace morvane
