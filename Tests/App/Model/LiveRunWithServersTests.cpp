// A live run in this process against real servers: the private sound server (sound played into
// its null sink is captured from its monitor), a translation server speaking the LibreTranslate
// API, and a transcriber that tells utterances apart by their loudness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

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
    if (!sound.available()) GTEST_SKIP() << "pulseaudio cannot run here";
    translation = std::make_unique<TranslationTestServer>(
        std::map<std::string, std::vector<std::string>>{{"ko", {"en"}}, {"en", {"ko"}}});
    AppServices services;
    services.store = world.store;
    services.permission = std::make_shared<SoundServerPermission>();
    services.makeCapture = [] {
      return std::make_shared<SoundServerRunCapture>(std::make_shared<PulseSystemAudio>());
    };
    services.makeTranscriber = [](const std::string& modelName) {
      return std::make_shared<LoudnessTranscriber>(modelName);
    };
    services.translationBackend =
        std::make_shared<platform::translation::LibreTranslateClient>(translation->baseUrl());
    services.openOverlay = world.services().openOverlay;
    model = std::make_unique<AppModel>(std::move(services));
    ASSERT_TRUE(model->screenCaptureAuthorized());
    model->settings().markPrepared(model->settings().transcriptionModel());
    model->prepare();
    ASSERT_TRUE(waitUntil([&] { return model->speechModelState() == SpeechModelState::ready(); }));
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

  PrivateSoundServer sound;
  std::unique_ptr<TranslationTestServer> translation;
};

TEST_F(ServersRunTest, PlayedSoundBecomesLinesInOrderAndNoneComesBackAfterStop) {
  const auto audio = threeUtterances();
  model->start();
  ASSERT_EQ(model->state(), PipelineState::running());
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
  ASSERT_TRUE(waitUntil([&] {
    const auto lines = loggedLines();
    return std::find(lines.begin(), lines.end(), "capture.start: CAPTURE STARTED ✅") != lines.end();
  }));
  ASSERT_TRUE(sound.pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(waitUntil([&] { return model->state().kind() == PipelineState::Case::error; }));
  EXPECT_TRUE(model->state().message().starts_with("capture stopped by the sound server: "))
      << model->state().message();
  EXPECT_EQ(world.openOverlays, 0);
}

}  // namespace
}  // namespace testsupport
