// Writes WebVTT subtitles to "<name>.vtt": a cue per word where a segment has word timings, else
// one per segment, with "&", "<" and ">" escaped; the file is replaced atomically.
#pragma once

#include <string>
#include <string_view>

#include "Telvari/Utilities/ResultWriting.h"

namespace telvari {

class WriteVTT : public ResultWriting {
 public:
  explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}

  std::string outputDir() const override { return outputDir_; }
  // A failed write leaves any earlier file as it was.
  WriteResult write(const TranscriptionResult& result, const std::string& file,
                    const std::optional<WriteOptions>& options = std::nullopt) override;

  // The text as WebVTT cue text: the three characters that start tags and entities escaped.
  static std::string escapeCueText(std::string_view text);

 private:
  std::string outputDir_;
};

}  // namespace telvari
