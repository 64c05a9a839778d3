#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "CheckpointHub.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "QuibrantCore/Whitespace.h"
#include "Services/LanguageTranscriber.h"
#include "Services/SpeechModelError.h"
#include "Services/WhisperTranscriber.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Net/HttpTestServer.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::closedAddress;

// `seconds` of a 440 Hz tone at 16 kHz.
std::vector<float> tone(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
  }
  return samples;
}

class WhisperTranscriberTest : public test::ModelStoreTest {
 protected:
  std::shared_ptr<WhisperTranscriber> transcriber() const {
    return std::make_shared<WhisperTranscriber>(
        "base", WhisperTranscriber::Location{base.path(), hub.endpoint()});
  }
};

TEST_F(WhisperTranscriberTest, DownloadLoadAndTranscribeAnUtterance) {
  auto adapter = transcriber();
  EXPECT_FALSE(adapter->isDownloaded());
  test::ProgressRecorder recorder;
  adapter->download(std::ref(recorder));
  EXPECT_TRUE(adapter->isDownloaded());
  ASSERT_GE(recorder.values.size(), 3u);
  EXPECT_TRUE(std::is_sorted(recorder.values.begin(), recorder.values.end()));
  EXPECT_DOUBLE_EQ(recorder.values.back(), 1.0);
  EXPECT_TRUE(test::waitForLogMessage("whisper.download: model available ✅", 5s));

  // A second download after success reports nothing.
  test::ProgressRecorder again;
  adapter->download(std::ref(again));
  EXPECT_TRUE(again.values.empty());

  adapter->load();
  EXPECT_TRUE(test::waitForLogMessage("whisper.load: model ready ✅", 5s));
  LanguageTranscriber pipelineSide(adapter, "en");
  const std::string text = pipelineSide.transcribe(tone(2.0));
  EXPECT_EQ(text, trimmingWhitespaceAndNewlines(text));
  EXPECT_TRUE(test::waitForLogMessage("whisper.transcribe: 32000 samples, language='en'", 5s));
  EXPECT_TRUE(test::waitForLogMessage("whisper.transcribe -> '" + text + "'", 5s));
}

TEST_F(WhisperTranscriberTest, AnInstalledModelIsNeitherFetchedNorConvertedAgain) {
  hub.install(modelFolder());
  auto adapter = transcriber();
  test::ProgressRecorder recorder;
  adapter->download(std::ref(recorder));
  EXPECT_EQ(recorder.values, std::vector<double>{1.0});
  EXPECT_TRUE(hub.server().requests().empty());
}

TEST_F(WhisperTranscriberTest, TheFirstTranscriptionLoadsAnInstalledModel) {
  hub.install(modelFolder());
  auto adapter = transcriber();
  adapter->transcribe(tone(1.0), "ko");
  EXPECT_TRUE(test::waitForLogMessage("whisper.load: loading saved model 'base' into memory…", 5s));
  EXPECT_EQ(adapter->transcribe({}, "ko"), "");
  EXPECT_TRUE(test::waitForLogMessage("whisper.transcribe: 0 samples, language='ko'", 5s));
}

TEST_F(WhisperTranscriberTest, WithoutAnInstalledModelLoadingFails) {
  fs::create_directories(modelFolder());
  auto adapter = transcriber();
  for (auto attempt : {+[](WhisperTranscriber& t) { t.load(); },
                       +[](WhisperTranscriber& t) { t.transcribe(tone(2.0), "en"); }}) {
    try {
      attempt(*adapter);
      ADD_FAILURE() << "no error";
    } catch (const SpeechModelError& error) {
      EXPECT_EQ(error.kind(), SpeechModelError::Case::notDownloaded);
      EXPECT_STREQ(error.what(), "The speech model is not downloaded.");
    }
  }
}

// A folder that holds every name a model needs and does not load: the transcriber does not keep
// it as its own, so a download in the same run replaces it whole, or fails as the hub fails.
TEST_F(WhisperTranscriberTest, AfterAFolderFailsToLoadADownloadReplacesItOrFails) {
  const struct {
    const char* name;
    bool hubAnswers;
  } cases[] = {{"the hub answers", true}, {"the hub is unreachable", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(modelFolder());
    for (const char* network : {"MelSpectrogram", "AudioEncoder", "TextDecoder"})
      fs::create_directories(modelFolder() / (std::string(network) + ".mlmodelc"));
    std::ofstream(modelFolder() / "config.json") << "{";
    const std::string endpoint = c.hubAnswers ? hub.endpoint() : closedAddress();
    WhisperTranscriber adapter("base", WhisperTranscriber::Location{base.path(), endpoint});
    EXPECT_ANY_THROW(adapter.load());

    if (c.hubAnswers) {
      adapter.download({});
      EXPECT_TRUE(fs::exists(modelFolder() / "tokenizer.json"));
      EXPECT_NO_THROW(adapter.load());
    } else {
      EXPECT_THROW(adapter.download({}), morvane::Hub::HubClientError);
      EXPECT_FALSE(adapter.isDownloaded());
    }
  }
}

// A model folder whose decoder asks for what the model cannot use (cache columns past its learned
// positions, encoder outputs of another length than its encoder makes) does not load, rather than
// failing or taking gigabytes at every transcription: the store marks it as it marks any folder
// that does not load, so it reads as not downloaded and the next download replaces it.
TEST_F(WhisperTranscriberTest, AFolderWhoseDecoderDimensionsDoNotHoldDoesNotLoad) {
  const struct {
    const char* what;
    const char* hyperparameter;
    int value;
    std::vector<std::string> features;  // whose last dimension it sizes
  } cases[] = {
      {"a cache past the learned positions",
       "cache_length",
       4096,
       {"key_cache", "value_cache", "kv_cache_update_mask", "decoder_key_padding_mask"}},
      {"encoder outputs of another length",
       "encoder_length",
       3000,
       {"encoder_output_embeds", "alignment_heads_weights"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(modelFolder());
    hub.install(modelFolder());
    const fs::path manifestPath = modelFolder() / "TextDecoder.mlmodelc/model.json";
    auto manifest = nlohmann::json::parse(std::ifstream(manifestPath));
    manifest["hyperparameters"][c.hyperparameter] = c.value;
    for (const char* side : {"inputs", "outputs"}) {
      for (auto& feature : manifest[side]) {
        if (std::find(c.features.begin(), c.features.end(), feature["name"]) != c.features.end())
          feature["shape"].back() = c.value;
      }
    }
    std::ofstream(manifestPath) << manifest.dump();
    const auto adapter = transcriber();
    ASSERT_TRUE(adapter->isDownloaded());
    EXPECT_ANY_THROW(adapter->load());
    EXPECT_FALSE(adapter->isDownloaded()) << "the folder was not marked as one that does not load";
  }
}

// A checkpoint that says " Hello" whatever it hears: the recognised text is the word alone, in
// every language, once per 30 s window. However short an utterance, its first window is decoded;
// a later window only while more than a second remains.
TEST(WhisperTranscriberText, IsTheSpokenTextWithoutSpecialTokensOrSpaces) {
  constexpr std::int64_t hello = 2425;  // " Hello"
  testsupport::TemporaryFolder base;
  test::CheckpointHub hub(hello);
  hub.install(base.path() / "models/dereridide/telvari-coreml/openai_whisper-base");
  WhisperTranscriber adapter("base", WhisperTranscriber::Location{base.path(), hub.endpoint()});
  const struct {
    double seconds;
    const char* language;
  } cases[] = {{0.05, "en"}, {0.4, "ko"}, {0.8, "en"},  {1.0, "id"}, {1.2, "ko"},
               {2.0, "en"},  {2.0, "id"}, {31.0, "ko"}, {32.0, "ko"}};
  for (const auto& c : cases) {
    EXPECT_EQ(adapter.transcribe(tone(c.seconds), c.language),
              c.seconds > 31 ? "Hello Hello" : "Hello")
        << c.seconds << " s in " << c.language;
  }
}

}  // namespace
}  // namespace quibrant
