// The tiny random Whisper checkpoint with the multilingual tokenizer, served by a test hub as the
// public repository "openai/whisper-base", or converted straight into a model folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/HubTestServer.h"

namespace quibrant::test {

class CheckpointHub {
 public:
  CheckpointHub();

  testsupport::HubTestServer& server() const { return *server_; }
  std::string endpoint() const { return server_->endpoint(); }

  // The Range headers of the requests for the weights, "none" for a request without one.
  std::vector<std::string> rangesOfTheWeights() const;

  // Converts the checkpoint into `modelFolder` without any download.
  void install(const std::filesystem::path& modelFolder) const;

 private:
  testsupport::TemporaryFolder root_;
  std::filesystem::path repository_;
  std::unique_ptr<testsupport::HubTestServer> server_;
};

// Progress values in the order they were reported, from any thread.
struct ProgressRecorder {
  void operator()(double fraction) {
    std::lock_guard lock(mutex);
    values.push_back(fraction);
  }
  std::mutex mutex;
  std::vector<double> values;
};

// A model store in a temporary folder, fed by a checkpoint hub.
class ModelStoreTest : public ::testing::Test {
 protected:
  // Where the store keeps the model "base".
  std::filesystem::path modelFolder() const {
    return base.path() / "models/dereridide/telvari-coreml/openai_whisper-base";
  }

  testsupport::TemporaryFolder base;
  CheckpointHub hub;
};

}  // namespace quibrant::test
