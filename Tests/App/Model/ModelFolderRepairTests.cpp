// A model folder that holds every name a model needs but cannot be loaded (as a crash while it
// was written might leave it): its load failure is shown, and the user's next download replaces
// it whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CheckpointHub.h"
#include "ModelTestFixture.h"
#include "Services/Settings.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using namespace quibrant;
using ::testing::HasSubstr;

class BrokenModelFolderTest : public ModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const WhisperTranscriber::Location location{world.folder.path() / "Quibrant", hub.endpoint()};
    AppServices services = world.services();
    services.makeTranscriber = [location](const std::string& modelName) {
      return std::make_shared<WhisperTranscriber>(modelName, location);
    };
    model = std::make_unique<AppModel>(std::move(services));
    for (const char* network : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
      fs::create_directories(modelFolder() / (std::string(network) + ".mlmodelc"));
    }
    std::ofstream(modelFolder() / "config.json") << "{";
  }

  fs::path modelFolder() const {
    return world.folder.path() / "Quibrant/models/dereridide/telvari-coreml" /
           ("openai_whisper-" + model->settings().transcriptionModel().modelName());
  }

  // Waits until the speech model is ready or failed: a download, a conversion and a load take
  // long on a loaded machine, so several of the usual bounds.
  bool settled() const {
    const auto done = [&] {
      const auto kind = model->speechModelState().kind();
      return kind == SpeechModelState::Case::ready || kind == SpeechModelState::Case::failed;
    };
    for (int bound = 0; bound < 6 && !done(); ++bound) waitUntil(done);
    return done();
  }

  quibrant::test::CheckpointHub hub;
};

// With the model prepared the failure comes from the load at start; otherwise from the first
// download, which finds the folder in place.
TEST_P(BrokenModelFolderTest, ItsLoadFailureIsShownAndTheNextDownloadReplacesIt) {
  const bool prepared = GetParam();
  if (prepared) {
    model->settings().markPrepared(model->settings().transcriptionModel());
    model->prepare();
  } else {
    model->beginSpeechModelPreparation();
  }
  ASSERT_TRUE(settled());
  // The load's own error, which names what it could not read in the folder.
  EXPECT_EQ(model->speechModelState().kind(), SpeechModelState::Case::failed);
  EXPECT_THAT(model->speechModelState().message(), HasSubstr(modelFolder().string()));
  EXPECT_TRUE(hub.server().requests().empty());

  model->beginSpeechModelPreparation();
  ASSERT_TRUE(settled());
  EXPECT_EQ(model->speechModelState(), SpeechModelState::ready())
      << model->speechModelState().message();
  EXPECT_TRUE(model->settings().hasPrepared(model->settings().transcriptionModel()));
  EXPECT_TRUE(fs::exists(modelFolder() / "tokenizer.json"));
  EXPECT_FALSE(hub.server().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(PreparedOrNot, BrokenModelFolderTest, ::testing::Bool());

}  // namespace
}  // namespace testsupport
