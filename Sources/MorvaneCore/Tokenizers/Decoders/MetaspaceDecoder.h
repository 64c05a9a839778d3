#pragma once

#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"

namespace morvane {

// Turns the space marker back into spaces, dropping the first token's leading space when one was
// prefixed.
class MetaspaceDecoder : public Decoder {
 public:
  MetaspaceDecoder(bool addPrefixSpace, std::string replacement)
      : addPrefixSpace_(addPrefixSpace), replacement_(std::move(replacement)) {}
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

 private:
  bool addPrefixSpace_;
  std::string replacement_;
};

}  // namespace morvane
