#pragma once

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"
#include "Platform/Text/Unicode.h"

namespace morvane {

// Puts text into one Unicode normalisation form; serves "NFD", "NFC", "NFKD", "NFKC" and
// "StripAccents", which in these files means NFKC and removes no accents.
class UnicodeFormNormalizer : public Normalizer {
 public:
  explicit UnicodeFormNormalizer(platform::text::NormalizationForm form) : form_(form) {}
  std::string normalize(std::string_view text) const override {
    return platform::text::normalize(text, form_);
  }

 private:
  platform::text::NormalizationForm form_;
};

}  // namespace morvane
