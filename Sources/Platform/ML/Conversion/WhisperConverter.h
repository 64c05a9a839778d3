// Writes Whisper model folders: config.json beside MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc
// and TextDecoder.mlmodelc, whose weights are laid out for the runtime's networks. A model folder
// is written whole or not at all: everything is checked first, then built in a temporary folder
// beside the target and moved into place when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "Platform/ML/Conversion/WhisperCheckpoint.h"

namespace platform::ml {

struct ConversionOptions {
  // Replace an existing model folder (whole); without it an existing folder is refused.
  bool force = false;
  // Called with the fraction done, from 0 to 1, rising; 1 once the folder is in place.
  std::function<void(double fraction)> progress;
  // Called with one line for the user when something is worth knowing but not an error.
  std::function<void(const std::string& line)> notice;
  // When stopped, the conversion ends with platform::CancellationError and writes nothing.
  std::stop_token stopToken;
};

// Converts a Hugging Face checkpoint folder (config.json, generation_config.json,
// model.safetensors in float16, bfloat16 or float32) into the model folder `folder`, and copies
// its configuration and tokenizer files, as read before anything is written, beside the models.
// A checkpoint without tokenizer files converts with a notice. Weights that are not finite, or
// beyond binary16's range in the matrices kept in binary16, are refused by the tensor's name.
// Throws ConversionError (checkpointNotFound, invalidCheckpoint, targetExists,
// targetOverlapsCheckpoint, cannotWrite, outOfMemory) or platform::CancellationError; the target
// is then as it was.
void convertWhisperCheckpoint(const std::filesystem::path& checkpoint,
                              const std::filesystem::path& folder,
                              const ConversionOptions& options = {});

// A model folder of seeded random weights, written the same way.
void makeRandomWhisperModel(const WhisperDimensions& dimensions, std::uint64_t seed,
                            const std::filesystem::path& folder,
                            const ConversionOptions& options = {});

}  // namespace platform::ml
