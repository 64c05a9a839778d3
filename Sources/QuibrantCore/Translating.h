// Translation of one recognised text.
#pragma once

#include <string>

namespace quibrant {

class Translating {
 public:
  virtual ~Translating() = default;

  // Returns the translation of `text`; blocks until done and throws on failure.
  virtual std::string translate(const std::string& text) = 0;
};

}  // namespace quibrant
