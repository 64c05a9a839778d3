// Turns the token texts of decoded ids into the text fragments that, joined, form the decoded text.
#pragma once

#include <string>
#include <vector>

namespace morvane {

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::vector<std::string> decode(const std::vector<std::string>& tokens) const = 0;
  std::vector<std::string> operator()(const std::vector<std::string>& tokens) const {
    return decode(tokens);
  }
};

}  // namespace morvane
