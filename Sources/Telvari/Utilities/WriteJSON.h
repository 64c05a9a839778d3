// Writes the whole result as pretty-printed JSON to "<name>.json"; the file is replaced atomically.
#pragma once

#include <string>

#include "Telvari/Utilities/ResultWriting.h"

namespace telvari {

class WriteJSON : public ResultWriting {
 public:
  explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}

  std::string outputDir() const override { return outputDir_; }
  // Nothing is written when the result cannot be encoded; a failed write leaves any earlier file
  // as it was.
  WriteResult write(const TranscriptionResult& result, const std::string& file,
                    const std::optional<WriteOptions>& options = std::nullopt) override;

 private:
  std::string outputDir_;
};

}  // namespace telvari
