// Writes SubRip subtitles to "<name>.srt": one numbered cue per word where a segment has word
// timings, else one per segment; the file is replaced atomically.
#pragma once

#include <string>

#include "Telvari/Utilities/ResultWriting.h"

namespace telvari {

class WriteSRT : public ResultWriting {
 public:
  explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}

  std::string outputDir() const override { return outputDir_; }
  // A failed write leaves any earlier file as it was.
  WriteResult write(const TranscriptionResult& result, const std::string& file,
                    const std::optional<WriteOptions>& options = std::nullopt) override;

 private:
  std::string outputDir_;
};

}  // namespace telvari
