// Shared pieces of the engine facade's tests: a local random model folder with its tokenizer,
// configurations that use it, and a recorder of model-state changes.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "EngineTestHub.h"
#include "Telvari/Core/Telvari.h"

namespace telvari::testing {

// One random model of the base size (vocabulary 51865, width 8) with the fixture tokenizer beside
// it, made once per test binary; tests only read it.
class SharedModelFolder {
 public:
  static const fs::path& path() {
    static const SharedModelFolder shared;
    return shared.folder_;
  }

 private:
  SharedModelFolder() : folder_(temporary_.path() / "openai_whisper-base") {
    makeModelFolder(folder_);
    copyTokenizer(folder_);
  }
  morvane::testing::TemporaryFolder temporary_;
  fs::path folder_;
};

// The application's kind of configuration: a local folder, quiet, nothing downloaded.
inline TelvariConfig localConfig(const fs::path& folder = SharedModelFolder::path()) {
  return {.modelFolder = folder.string(), .verbose = false, .download = false};
}

// Counts the load passes that reach it.
class CountingLoads : public Telvari {
 public:
  using Telvari::Telvari;
  void loadModels(bool prewarmMode) override {
    ++loads;
    Telvari::loadModels(prewarmMode);
  }
  std::atomic<int> loads = 0;
};

// Every (previous, new) pair the facade reports, from any thread.
class StateRecorder {
 public:
  void attach(Telvari& facade) {
    facade.setModelStateCallback(
        [this](std::optional<morvane::ModelState> previous, morvane::ModelState state) {
          std::lock_guard lock(mutex_);
          changes_.emplace_back(previous, state);
        });
  }
  std::vector<morvane::ModelState> states() const {
    std::lock_guard lock(mutex_);
    std::vector<morvane::ModelState> states;
    for (const auto& change : changes_) states.push_back(change.second);
    return states;
  }
  std::vector<std::pair<std::optional<morvane::ModelState>, morvane::ModelState>> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::optional<morvane::ModelState>, morvane::ModelState>> changes_;
};

}  // namespace telvari::testing
