#pragma once

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"

namespace morvane {

// The SentencePiece-style normalisation without a character map: drops control characters, turns
// line breaks and invisible separators into spaces, then NFKC character by character, keeping
// fullwidth tildes.
class PrecompiledNormalizer : public Normalizer {
 public:
  std::string normalize(std::string_view text) const override;
};

}  // namespace morvane
