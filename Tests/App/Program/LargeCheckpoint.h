// A Whisper checkpoint of random weights in the public Hugging Face layout, large enough that its
// download and its conversion take a while, served by a test hub as "openai/whisper-base".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/ML/Conversion/WhisperCheckpoint.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/HubTestServer.h"

namespace programtest {

class LargeCheckpointHub {
 public:
  // The size of the public "base" model: 74 million weights, 290 MB in float32.
  static platform::ml::WhisperDimensions baseSized();

  explicit LargeCheckpointHub(const platform::ml::WhisperDimensions& dimensions = baseSized());

  std::string endpoint() const { return server_->endpoint(); }

 private:
  testsupport::TemporaryFolder root_;
  std::unique_ptr<testsupport::HubTestServer> server_;
};

// Writes config.json, generation_config.json and model.safetensors (float32, seeded random
// weights) of a checkpoint of `dimensions` into `folder`.
void writeRandomCheckpoint(const platform::ml::WhisperDimensions& dimensions,
                           const std::filesystem::path& folder);

}  // namespace programtest
