#pragma once

#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"

namespace morvane {

// Reads runs of "<0xNN>" byte tokens as UTF-8 (ill-formed bytes become U+FFFD); other tokens pass
// through.
class ByteFallbackDecoder : public Decoder {
 public:
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;
};

}  // namespace morvane
