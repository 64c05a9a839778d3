// A Hugging Face Whisper checkpoint folder as the converter reads it: its configuration and
// tokenizer files read once, before anything is written, and its weights mapped. What it keeps
// is what goes beside the models, so that a checkpoint removed while its weights convert (a
// download racing another) cannot leave a model folder without them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ML/Conversion/WhisperCheckpoint.h"

namespace platform::ml {

class CheckpointFolder {
 public:
  // Reads config.json, generation_config.json (absent: no alignment heads) and the tokenizer
  // files that exist, each only if it is a regular file (links followed) within a bound for its
  // kind, and opens model.safetensors. Throws ConversionError: checkpointNotFound for a missing
  // folder, config.json or weights file; invalidCheckpoint for a file that is not a regular file,
  // is past its bound, or is JSON that is malformed or nested too deep, and for what
  // WhisperDimensions::fromJSON refuses.
  explicit CheckpointFolder(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  const WhisperDimensions& dimensions() const { return dimensions_; }
  const CheckpointTensors& tensors() const { return *tensors_; }
  // Whether a tokenizer (tokenizer.json or vocab.json) was read.
  bool hasTokenizer() const;
  // Writes the configuration and tokenizer files into `folder` as they were read.
  void writeFilesInto(const std::filesystem::path& folder) const;

  // Throws ConversionError(targetOverlapsCheckpoint) when the model folder `target` is the
  // checkpoint folder, holds it or lies inside it, compared with links resolved: replacing it
  // would destroy the checkpoint. Nothing is checked while the checkpoint does not exist.
  static void refuseOverlap(const std::filesystem::path& checkpoint,
                            const std::filesystem::path& target);

 private:
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::string>> files_;  // name, bytes
  WhisperDimensions dimensions_;
  std::unique_ptr<const CheckpointTensors> tensors_;
};

}  // namespace platform::ml
