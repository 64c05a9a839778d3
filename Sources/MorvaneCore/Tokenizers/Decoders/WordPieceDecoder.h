#pragma once

#include "MorvaneCore/Tokenizers/Decoders/Decoder.h"
#include "Platform/Text/Regex.h"

namespace morvane {

// Joins word pieces: the continuation prefix is removed, other tokens get a space in front.
class WordPieceDecoder : public Decoder {
 public:
  WordPieceDecoder(std::string prefix, bool cleanup);
  std::vector<std::string> decode(const std::vector<std::string>& tokens) const override;

 private:
  std::string prefix_;
  bool cleanup_;
  platform::text::Regex re_;
};

}  // namespace morvane
