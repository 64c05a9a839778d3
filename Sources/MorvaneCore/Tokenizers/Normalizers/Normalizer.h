// Rewrites one stretch of input text before it is pre-tokenized.
#pragma once

#include <string>
#include <string_view>

namespace morvane {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual std::string normalize(std::string_view text) const = 0;
  std::string operator()(std::string_view text) const { return normalize(text); }
};

}  // namespace morvane
