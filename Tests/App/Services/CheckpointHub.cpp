#include "CheckpointHub.h"

#include "Platform/ML/Conversion/WhisperConverter.h"

namespace quibrant::test {

namespace fs = std::filesystem;

CheckpointHub::CheckpointHub() : repository_(root_.path() / "models" / "openai" / "whisper-base") {
  const fs::path fixtures = QUIBRANT_FIXTURES_DIR;
  fs::create_directories(repository_);
  for (const char* name : {"config.json", "generation_config.json", "model.safetensors"}) {
    fs::create_symlink(fixtures / "whisper" / "tiny-random-80" / name, repository_ / name);
  }
  for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
    fs::create_symlink(fixtures / "tokenizers" / "whisper-multilingual" / name, repository_ / name);
  }
  server_ = std::make_unique<testsupport::HubTestServer>(root_.path());
}

std::vector<std::string> CheckpointHub::rangesOfTheWeights() const {
  std::vector<std::string> ranges;
  for (const auto& request : server_->requests()) {
    if (request.method == "GET" && request.path.ends_with("model.safetensors")) {
      ranges.push_back(request.headers.value("Range").value_or("none"));
    }
  }
  return ranges;
}

void CheckpointHub::install(const fs::path& modelFolder) const {
  platform::ml::convertWhisperCheckpoint(repository_, modelFolder);
}

}  // namespace quibrant::test
