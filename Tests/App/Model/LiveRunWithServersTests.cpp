// A live run in this process against real servers: the private sound server (sound played into
// its null sink is captured from its monitor), a translation server speaking the LibreTranslate
// API, and a transcriber that tells utterances apart by their loudness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "CheckpointHub.h"
#include "Model/AppModel.h"
#include "Model/SoundServerRunCapture.h"
#include "ModelTestFixture.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Services/PulseSystemAudio.h"
#include "Services/Settings.h"
#include "Services/SoundServerPermission.h"
#include "Support/Audio/AudioFixtures.h"
#include "Support/Audio/PrivateSoundServer.h"
#include "Support/Net/TranslationTestServer.h"

namespace testsupport {
namespace {

using namespace quibrant;

// "one", "two" or "three" by the utterance's loudness (tones of amplitude 0.1, 0.3 and 0.5).
class LoudnessTranscriber : public WhisperTranscriber {
 public:
  explicit LoudnessTranscriber(const std::string& modelName)
      : WhisperTranscriber(modelName, Location{std::nullopt, "http://127.0.0.1:9"}) {}
  bool isDownloaded() const override { return true; }
  void load() override {}
  std::string transcribe(std::span<const float> samples, const std::string&) override {
    double sum = 0;
    for (float sample : samples) sum += double(sample) * sample;
    const double rms = samples.empty() ? 0 : std::sqrt(sum / samples.size());
    if (rms < 0.02) return "";
    return rms < 0.12 ? "one" : rms < 0.25 ? "two" : "three";
  }
};

class ServersRunTest : public ModelTest {
 protected:
  void SetUp() override {
    setUpWith([](const std::string& modelName) {
      return std::make_shared<LoudnessTranscriber>(modelName);
    });
  }

  // Makes the model over the servers with this transcriber; the speech model ready when it is
  // already downloaded, and the translation pair ready.
  void setUpWith(
      std::function<std::shared_ptr<WhisperTranscriber>(const std::string&)> makeTranscriber) {
    if (!sound.available()) GTEST_SKIP() << "pulseaudio cannot run here";
    translation = std::make_unique<TranslationTestServer>(
        std::map<std::string, std::vector<std::string>>{{"ko", {"en"}}, {"en", {"ko"}}});
    AppServices services;
    services.store = world.store;
    services.permission = std::make_shared<SoundServerPermission>();
    services.makeCapture = [] {
      return std::make_shared<SoundServerRunCapture>(std::make_shared<PulseSystemAudio>());
    };
    services.makeTranscriber = std::move(makeTranscriber);
    services.translationBackend =
        std::make_shared<platform::translation::LibreTranslateClient>(translation->baseUrl());
    services.openOverlay = world.services().openOverlay;
    model = std::make_unique<AppModel>(std::move(services));
    ASSERT_TRUE(model->screenCaptureAuthorized());
    model->settings().markPrepared(model->settings().transcriptionModel());
    model->prepare();
    ASSERT_TRUE(waitUntil(
        [&] { return model->speechModelState().kind() != SpeechModelState::Case::loadingModel; }));
    translationTask = model->prepareTranslation(
        model->makeTranslationSession(AppLanguage::korean, AppLanguage::english),
        AppLanguage::korean, AppLanguage::english);
    ASSERT_TRUE(waitUntil([&] { return model->translationState() == TranslationState::ready(); }));
  }

  // Three tones, each 1.2 s long and followed by 0.6 s of silence: quiet, louder, loudest.
  std::filesystem::path threeUtterances() {
    return makeAudioFile(
        world.folder.file("three.wav"),
        "-f lavfi -i aevalsrc=exprs='if(lt(mod(t\\,1.8)\\,1.2)\\,(0.1+0.2*floor(t/1.8))*"
        "sin(2*PI*440*t)\\,0)':s=16000:d=5.4");
  }

  // Whether this test's debug log holds `line`.
  bool logged(const std::string& line) {
    const auto lines = loggedLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  PrivateSoundServer sound;
  std::unique_ptr<TranslationTestServer> translation;
};

// The real transcriber over the tiny random checkpoint, fetched from a test hub as the "Fast"
// model: it is downloaded and loaded through the model, then recognises what is played. Its random
// weights make up the words (or none), so only that recognition runs and the lines' shape are
// checked.
class RandomModelRunTest : public ServersRunTest {
 protected:
  void SetUp() override {
    const WhisperTranscriber::Location location{world.folder.path() / "Quibrant", hub.endpoint()};
    setUpWith([location](const std::string& modelName) {
      return std::make_shared<WhisperTranscriber>(modelName, location);
    });
  }

  quibrant::test::CheckpointHub hub;
};

TEST_F(RandomModelRunTest, DownloadsTheModelThenRecognisesPlayedSpeech) {
  ASSERT_EQ(model->speechModelState(), SpeechModelState::notInstalled());
  std::vector<SpeechModelState> states;
  QObject::connect(model.get(), &AppModel::speechModelStateChanged,
                   [&] { states.push_back(model->speechModelState()); });
  model->beginSpeechModelPreparation();
  ASSERT_TRUE(waitUntil([&] {
    return model->speechModelState().kind() == SpeechModelState::Case::ready ||
           model->speechModelState().kind() == SpeechModelState::Case::failed;
  }));
  ASSERT_EQ(model->speechModelState(), SpeechModelState::ready())
      << model->speechModelState().message();
  EXPECT_TRUE(model->settings().hasPrepared(model->settings().transcriptionModel()));
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], SpeechModelState::loadingModel());

  model->start();
  // What is played before the capture records goes unheard; starting it can take long (under a
  // sanitizer, longer than the speech lasts).
  ASSERT_TRUE(waitUntil([&] { return logged("capture.start: CAPTURE STARTED ✅"); }));
  auto player = sound.play(speechFixture());
  // The engine recognised what was played (the random weights may well make up no words).
  ASSERT_TRUE(waitUntil([&] {
    const auto lines = loggedLines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("whisper.transcribe -> ");
    });
  })) << testing::PrintToString(loggedLines());
  EXPECT_EQ(model->state(), PipelineState::running());
  for (const auto& line : model->lines()) EXPECT_EQ(line.translation, "en: " + line.source);
  model->stop();
  EXPECT_TRUE(model->lines().empty());
}

TEST_F(ServersRunTest, PlayedSoundBecomesLinesInOrderAndNoneComesBackAfterStop) {
  const auto audio = threeUtterances();
  model->start();
  ASSERT_EQ(model->state(), PipelineState::running());
  // What is played before the capture records goes unheard.
  ASSERT_TRUE(waitUntil([&] { return logged("capture.start: CAPTURE STARTED ✅"); }));
  auto player = sound.play(audio);
  ASSERT_TRUE(waitUntil([&] { return model->lines().size() == 3; }))
      << model->lines().size() << " lines";
  EXPECT_EQ(model->lines(), (std::vector<SubtitleLine>{
                                {"one", "en: one"}, {"two", "en: two"}, {"three", "en: three"}}));

  model->stop();
  EXPECT_TRUE(model->lines().empty());
  auto again = sound.play(audio);
  EXPECT_EQ(again->wait(std::chrono::seconds(10)), 0);
  settle();
  EXPECT_TRUE(model->lines().empty());
  EXPECT_EQ(model->state(), PipelineState::idle());
}

TEST_F(ServersRunTest, TranslationServerGoneEndsTheRunWithTheTranslationFailure) {
  model->start();
  ASSERT_TRUE(waitUntil([&] { return logged("capture.start: CAPTURE STARTED ✅"); }));
  translation.reset();
  auto player = sound.play(threeUtterances());
  ASSERT_TRUE(waitUntil([&] { return model->state().kind() == PipelineState::Case::error; }));
  EXPECT_EQ(model->translationState().kind(), TranslationState::Case::failed);
  EXPECT_FALSE(model->state().message().empty());
  EXPECT_EQ(model->state().message(), model->translationState().message());
  EXPECT_EQ(world.openOverlays, 0);
}

TEST_F(ServersRunTest, RemovedOutputEndsTheRunWithTheSoundServerMessage) {
  model->start();
  ASSERT_TRUE(waitUntil([&] { return logged("capture.start: CAPTURE STARTED ✅"); }));
  ASSERT_TRUE(sound.pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(waitUntil([&] { return model->state().kind() == PipelineState::Case::error; }));
  EXPECT_TRUE(model->state().message().starts_with(
      "The sound server stopped recording the system audio. Its reason: "))
      << model->state().message();
  EXPECT_EQ(world.openOverlays, 0);
}

}  // namespace
}  // namespace testsupport
