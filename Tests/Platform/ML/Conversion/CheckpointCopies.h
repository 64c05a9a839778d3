// Copies of the fixture checkpoint for converter tests: links to the read-only files, with any of
// them replaced or left out.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/ML/SafeTensors.h"
#include "Support/Files/TemporaryFolder.h"

namespace conversiontests {

namespace fs = std::filesystem;

inline const fs::path kFixtures = fs::path(QUIBRANT_FIXTURES_DIR);
inline const fs::path kTinyCheckpoint = kFixtures / "whisper" / "tiny-random-80";
inline const fs::path kTokenizer = kFixtures / "tokenizers" / "whisper-multilingual";

inline std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline nlohmann::json tinyConfig() {
  return nlohmann::json::parse(contentsOf(kTinyCheckpoint / "config.json"));
}

// "checkpoint" in `folder`: the tiny checkpoint with the multilingual tokenizer files beside it
// (unless `withTokenizer` is false); `config` replaces its config.json when given.
inline fs::path checkpointIn(const testsupport::TemporaryFolder& folder,
                             const nlohmann::json* config = nullptr, bool withTokenizer = true) {
  const auto checkpoint = folder.path() / "checkpoint";
  fs::create_directories(checkpoint);
  for (const char* name : {"generation_config.json", "model.safetensors"})
    fs::create_symlink(kTinyCheckpoint / name, checkpoint / name);
  if (withTokenizer)
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"})
      fs::create_symlink(kTokenizer / name, checkpoint / name);
  if (config)
    folder.write("checkpoint/config.json", config->dump());
  else
    fs::create_symlink(kTinyCheckpoint / "config.json", checkpoint / "config.json");
  return checkpoint;
}

// Replaces the model.safetensors of `checkpoint` with the tiny checkpoint's tensors as `add`
// writes each of them.
inline void rewriteWeights(
    const fs::path& checkpoint,
    const std::function<void(const std::string& name, const platform::ml::SafeTensorView& view,
                             platform::ml::SafeTensorsWriter& weights)>& add) {
  const auto original = platform::ml::SafeTensorsFile::open(kTinyCheckpoint / "model.safetensors");
  platform::ml::SafeTensorsWriter weights;
  for (const auto& name : original->names()) add(name, original->tensor(name), weights);
  fs::remove(checkpoint / "model.safetensors");
  weights.write(checkpoint / "model.safetensors");
}

// The names in `folder`, sorted: what a failed conversion must not have added to.
inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace conversiontests
