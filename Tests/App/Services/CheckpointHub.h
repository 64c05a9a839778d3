// The tiny random Whisper checkpoint with the multilingual tokenizer, served by a test hub as the
// public repository "openai/whisper-base", or converted straight into a model folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/HubTestServer.h"

namespace quibrant::test {

class CheckpointHub {
 public:
  // With `onlyToken`, the checkpoint's decoder is changed to say that one text token confidently
  // and end, whatever it hears (see writeOneTokenWeights).
  explicit CheckpointHub(std::optional<std::int64_t> onlyToken = std::nullopt);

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

// Writes the tiny random checkpoint's weights to `file`, changed so that, decoding greedily with
// timestamps after the prompt start, language, task and first timestamp, the decoder says `token`
// then ends the text, whatever it hears. Its layers add nothing to what they are given, so the
// last norm sees the token and position embeddings, where the positions far outweigh the tokens:
// the position of the first sampled token points along one direction, every other position along
// a second. The norm keeps only those two directions, and in the tied embeddings only `token`
// reads the first and only end-of-text the second, so the logits are a large margin for `token`
// at the first sampled position and for end-of-text after it, and zero for every other token
// (the timestamps together stay far below either).
void writeOneTokenWeights(const std::filesystem::path& file, std::int64_t token);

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
