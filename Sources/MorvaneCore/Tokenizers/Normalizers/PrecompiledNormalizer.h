#pragma once

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"

namespace morvane {

// The normalisation of precompiled tokenizer files, rebuilt from the Unicode tables rather than
// read from the file's character map: drops control characters, turns line breaks and invisible
// separators into spaces, then NFKC grapheme cluster by cluster (a short cluster looked up whole),
// keeping fullwidth tildes.
class PrecompiledNormalizer : public Normalizer {
 public:
  std::string normalize(std::string_view text) const override;
};

}  // namespace morvane
