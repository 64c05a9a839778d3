// Writes Whisper model folders: config.json beside MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc
// and TextDecoder.mlmodelc, whose weights are laid out for the runtime's networks.
#pragma once

#include <cstdint>
#include <filesystem>

#include "tools/WhisperCheckpoint.h"

namespace tools {

// The model folder of a checkpoint with these dimensions and tensors (public names).
void writeWhisperModel(const WhisperDimensions& dimensions, const CheckpointTensors& tensors,
                       const std::filesystem::path& folder);

// Converts a Hugging Face checkpoint folder (config.json, generation_config.json,
// model.safetensors) and copies its configuration and tokenizer files beside the models, each
// file written whole or not at all. Throws MLModelError: modelNotFound for a file it cannot read
// or write, invalidModel for a configuration it cannot represent, invalidWeights for tensors.
void convertWhisperCheckpoint(const std::filesystem::path& checkpoint,
                              const std::filesystem::path& folder);

// A model folder of seeded random weights.
void makeRandomWhisperModel(const WhisperDimensions& dimensions, std::uint64_t seed,
                            const std::filesystem::path& folder);

}  // namespace tools
