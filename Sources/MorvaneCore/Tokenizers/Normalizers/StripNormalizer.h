#pragma once

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"

namespace morvane {

// Removes leading and/or trailing white space (the Unicode White_Space property, line breaks
// included).
class StripNormalizer : public Normalizer {
 public:
  StripNormalizer(bool leftStrip, bool rightStrip)
      : leftStrip_(leftStrip), rightStrip_(rightStrip) {}
  std::string normalize(std::string_view text) const override;

 private:
  bool leftStrip_;
  bool rightStrip_;
};

}  // namespace morvane
