/*
 * Puts a fixed string before the whole text; an empty prefix returns the text unchanged.
 */
#pragma once

#include "MorvaneCore/Tokenizers/Normalizers/Normalizer.h"

namespace morvane {

class PrependNormalizer : public Normalizer {
 public:
  explicit PrependNormalizer(std::string prepend) : prepend_(std::move(prepend)) {}
  std::string normalize(std::string_view text) const override {
    return prepend_ + std::string(text);
  }

 private:
  std::string prepend_;
};

}  // namespace morvane
