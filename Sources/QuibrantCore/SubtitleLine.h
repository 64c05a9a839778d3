// One recognised utterance with its translation.
#pragma once

#include <string>

namespace quibrant {

struct SubtitleLine {
  std::string source;       // exactly as the transcriber returned it
  std::string translation;  // exactly as the translator returned it

  friend bool operator==(const SubtitleLine&, const SubtitleLine&) = default;
};

}  // namespace quibrant
