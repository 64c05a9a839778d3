// A model repository served by the hub test server: seeded random Whisper model folders laid out
// as <name>[/<version>][/<variant>], made once per test binary.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/ModelInfo.h"
#include "Platform/ML/Conversion/WhisperConverter.h"

namespace morvane::testing {

inline constexpr const char* kModelRepo = "owner/models";
// Nothing listens here: a hub that cannot be reached.
inline constexpr const char* kUnreachableEndpoint = "http://127.0.0.1:1";
inline constexpr const char* kModelNames[] = {"MelSpectrogram", "AudioEncoder", "TextDecoder"};

// The served folder: models/owner/models/ holding the Whisper model set under each layout below.
class ServedModels {
 public:
  static const ServedModels& shared() {
    static const ServedModels models;
    return models;
  }

  static ModelInfo flat() { return {std::nullopt, std::nullopt, "openai_whisper-tiny", {}}; }
  static ModelInfo variantOnly() { return {std::nullopt, "base", "whisper", {}}; }
  static ModelInfo versioned() { return {"v2", "base", "whisper", {}}; }

  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path repoFolder() const { return root() / "models" / kModelRepo; }

 private:
  ServedModels() {
    const auto dimensions = platform::ml::WhisperDimensions::tiny(/*vocabularySize=*/64);
    for (const auto& info : {flat(), variantOnly(), versioned()}) {
      platform::ml::makeRandomWhisperModel(dimensions, /*seed=*/5, info.modelURL(repoFolder()));
      writeFile(info.modelURL(repoFolder()) / "config.json", dimensions.configJSON().dump());
    }
  }
  TemporaryFolder folder_;
};

}  // namespace morvane::testing

namespace morvane {
// Failure messages show a model by its fields.
inline void PrintTo(const ModelInfo& info, std::ostream* out) {
  *out << info.debugDescription();
}
}  // namespace morvane
