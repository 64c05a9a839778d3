#pragma once

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"

namespace morvane {

// Text cleaning (control characters dropped, white space made spaces), spaces around CJK
// ideographs, accents removed, lower-casing; each optional.
class BertNormalizer : public Normalizer {
 public:
  struct Options {
    bool shouldCleanText = true;
    bool shouldHandleChineseChars = true;
    bool shouldStripAccents = true;
    bool shouldLowercase = true;
  };

  explicit BertNormalizer(Options options) : options_(options) {}
  std::string normalize(std::string_view text) const override;

 private:
  Options options_;
};

}  // namespace morvane
