// Speech recognition of one utterance.
#pragma once

#include <span>
#include <string>

namespace quibrant {

class Transcribing {
 public:
  virtual ~Transcribing() = default;

  // Returns the recognised text of `audio` (mono samples), which may be empty or only white
  // space; blocks until done and throws on failure.
  virtual std::string transcribe(std::span<const float> audio) = 0;
};

}  // namespace quibrant
