// Writes SubRip subtitles to "<name>.srt": one numbered cue per word where a segment has word
// timings, else one per segment, with no "-->" in cue text; the file is replaced atomically.
#pragma once

#include <string>
#include <string_view>

#include "Telvari/Utilities/ResultWriting.h"

namespace telvari {

class WriteSRT : public ResultWriting {
 public:
  explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}

  std::string outputDir() const override { return outputDir_; }
  // A failed write leaves any earlier file as it was.
  WriteResult write(const TranscriptionResult& result, const std::string& file,
                    const std::optional<WriteOptions>& options = std::nullopt) override;

  // The text as SRT cue text: a space between "--" and ">", since SRT has no escapes and readers
  // take a line holding "-->" for the timing line of a new cue.
  static std::string escapeCueText(std::string_view text);

 private:
  std::string outputDir_;
};

}  // namespace telvari
