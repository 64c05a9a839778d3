// A hub test server for the engine's tests: seeded random Whisper model folders in model
// repositories, the fixture tokenizer under "openai/whisper-<size>", and an environment that sends
// every hub request of the engine (HF_ENDPOINT) to this server.
#pragma once

#include <filesystem>
#include <string>

#include "MorvaneCore/Hub/HubTestSupport.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Support/Net/HubTestServer.h"

namespace telvari::testing {

namespace fs = std::filesystem;

inline fs::path tokenizerFixture() {
  return fs::path(QUIBRANT_FIXTURES_DIR) / "tokenizers/whisper-multilingual";
}

// Copies the fixture's tokenizer files into `folder`.
inline void copyTokenizer(const fs::path& folder) {
  fs::create_directories(folder);
  for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
    fs::copy_file(tokenizerFixture() / name, folder / name, fs::copy_options::overwrite_existing);
  }
}

// The smallest model with a real vocabulary size: width 8 reads as the base size.
inline platform::ml::WhisperDimensions tinyDimensions(int vocabularySize = 51865) {
  return platform::ml::WhisperDimensions::tiny(vocabularySize);
}

// A random model folder as the engine loads it.
inline void makeModelFolder(const fs::path& folder, int vocabularySize = 51865) {
  const auto dimensions = tinyDimensions(vocabularySize);
  platform::ml::makeRandomWhisperModel(dimensions, /*seed=*/11, folder);
  morvane::testing::writeFile(folder / "config.json", dimensions.configJSON().dump());
}

class EngineTestHub {
 public:
  EngineTestHub() : home_(folder_.path() / "home"), server_(folder_.path() / "served") {
    // Offline mode must not follow whatever network this machine happens to have.
    home_.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
    home_.environment.set("HF_ENDPOINT", server_.endpoint());
  }

  std::string endpoint() const { return server_.endpoint(); }
  testsupport::HubTestServer& server() const { return server_; }
  // A download base of the test's own.
  fs::path cache() const { return folder_.path() / "cache"; }
  fs::path temporary() const { return folder_.path() / "tmp"; }
  fs::path servedRepo(const std::string& repoId) const {
    return folder_.path() / "served/models" / repoId;
  }

  void addModelFolder(const std::string& repoId, const std::string& folderName,
                      int vocabularySize = 51865) const {
    makeModelFolder(servedRepo(repoId) / folderName, vocabularySize);
  }
  void addFile(const std::string& repoId, const std::string& path, const std::string& bytes) const {
    morvane::testing::writeFile(servedRepo(repoId) / path, bytes);
  }
  void addTokenizer(const std::string& repoId = "openai/whisper-base") const {
    copyTokenizer(servedRepo(repoId));
  }

  // Requests whose path names the repository.
  int requestsFor(const std::string& repoId) const {
    int count = 0;
    for (const auto& request : server_.requests())
      count += request.path.find(repoId) != std::string::npos;
    return count;
  }

 private:
  morvane::testing::TemporaryFolder folder_;
  morvane::testing::IsolatedHome home_;
  mutable testsupport::HubTestServer server_;
};

}  // namespace telvari::testing
