// The primary button over the real application model with the real sound-server permission,
// translation client and, in the last walk, capture and speech transcriber, against a private
// PulseAudio server, a translation server and a model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CheckpointHub.h"
#include "Model/SoundServerRunCapture.h"
#include "PanelTestFixture.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Services/PulseSystemAudio.h"
#include "Services/Settings.h"
#include "Services/SoundServerPermission.h"
#include "Support/Audio/PrivateSoundServer.h"
#include "Support/Net/TranslationTestServer.h"
#include "Support/Process/ScopedEnvironment.h"
#include "Views/ProminentButton.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

using testsupport::waitUntil;

class ServicesWalk : public viewtest::PanelTest {
 protected:
  ProminentButton& primary() { return child<ProminentButton>("primaryButton"); }
  void press() { QTest::mouseClick(&primary(), Qt::LeftButton); }
  ::testing::AssertionResult offers(const QString& title) {
    if (waitUntil([&] { return primary().text() == title; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the button offers \"" << primary().text().toStdString()
                                         << "\", not \"" << title.toStdString() << "\"";
  }
  // The model over the fake world, with the real translation client of `server`.
  void makeModelWith(const testsupport::TranslationTestServer& server,
                     std::shared_ptr<RecordingPermission> permission) {
    AppServices services = world.services();
    services.translationBackend =
        std::make_shared<platform::translation::LibreTranslateClient>(server.baseUrl());
    if (permission) services.permission = std::move(permission);
    model = std::make_unique<AppModel>(std::move(services));
  }
  void showPanel() {
    panel = std::make_unique<ControlPanelView>(*model);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }
};

TEST_F(ServicesWalk, WithoutASoundServerTheSettingsAreOfferedUntilOneAnswers) {
  // A stand-in for the desktop's sound settings that leaves a mark when it is started.
  const std::filesystem::path bin = world.folder.path() / "bin";
  const std::filesystem::path mark = world.folder.path() / "settings-opened";
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "pavucontrol");
    script << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  }
  std::filesystem::permissions(bin / "pavucontrol", std::filesystem::perms::owner_all);
  testsupport::ScopedEnvironment environment(
      {{"PULSE_SERVER", "unix:" + (world.folder.path() / "no-server").string()},
       {"PATH", bin.string() + ":" + std::getenv("PATH")}});
  testsupport::TranslationTestServer translation({{"ko", {"en"}}, {"en", {"ko"}}});
  makeModelWith(translation, std::make_shared<SoundServerPermission>());
  showPanel();
  ASSERT_TRUE(offers("Allow System Audio"));
  press();
  ASSERT_TRUE(offers("Open Sound Settings"));
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(mark); }));

  // The server's environment is set while no worker of the model runs.
  ASSERT_TRUE(waitUntil([&] { return model->translationState() == TranslationState::ready(); }));
  testsupport::PrivateSoundServer server;
  if (!server.available()) GTEST_SKIP() << "no PulseAudio server can run here";
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(offers("Download Speech Model"));
  EXPECT_TRUE(model->screenCaptureAuthorized());
}

TEST_F(ServicesWalk, TheTranslationServersPairsLeadToALiveRunOrToARetry) {
  testsupport::TranslationTestServer translation({{"ko", {"en"}}, {"en", {"ko"}}, {"id", {}}});
  makeModelWith(translation, nullptr);
  makeSpeechModelReady();
  showPanel();
  ASSERT_TRUE(offers("Start Live Translation"));
  press();
  ASSERT_TRUE(offers("Stop Translation"));
  world.transcriber()->setTexts({"annyeong"});
  world.capture()->playUtterance();
  ASSERT_TRUE(waitUntil([&] { return model->lines().size() == 1; }));
  EXPECT_EQ(model->lines()[0].translation, "en: annyeong");
  press();
  ASSERT_TRUE(offers("Start Live Translation"));

  // Indonesian is known to the server but paired with nothing.
  model->selectTargetLanguage(AppLanguage::indonesian);
  ASSERT_TRUE(offers("Set Up Translation"));
  press();
  ASSERT_TRUE(offers("Retry Translation"));
  const QString message = child<WrappingText>("setupError").text();
  EXPECT_TRUE(message.contains("Korean \u2192 Indonesian language pair is not installed"))
      << message.toStdString();
}

TEST_F(ServicesWalk, TheRealSpeechModelIsDownloadedStartedAndRunLive) {
  testsupport::PrivateSoundServer sound;
  if (!sound.available()) GTEST_SKIP() << "no PulseAudio server can run here";
  testsupport::TranslationTestServer translation({{"ko", {"en"}}, {"en", {"ko"}}});
  quibrant::test::CheckpointHub hub;
  const WhisperTranscriber::Location location{world.folder.path() / "Quibrant", hub.endpoint()};
  AppServices services = world.services();
  services.permission = std::make_shared<SoundServerPermission>();
  services.makeCapture = [] {
    return std::make_shared<SoundServerRunCapture>(std::make_shared<PulseSystemAudio>());
  };
  services.makeTranscriber = [location](const std::string& modelName) {
    return std::make_shared<WhisperTranscriber>(modelName, location);
  };
  services.translationBackend =
      std::make_shared<platform::translation::LibreTranslateClient>(translation.baseUrl());
  model = std::make_unique<AppModel>(std::move(services));
  showPanel();

  // Every title the button shows, read after the panel has redrawn for each change.
  QStringList titles{primary().text()};
  for (auto signal : {&AppModel::stateChanged, &AppModel::speechModelStateChanged,
                      &AppModel::translationStateChanged}) {
    QObject::connect(model.get(), signal, panel.get(), [&] {
      if (titles.back() != primary().text()) titles << primary().text();
    });
  }
  ASSERT_EQ(titles.back(), "Download Speech Model");
  press();
  ASSERT_TRUE(offers("Start Live Translation")) << titles.join(" / ").toStdString();
  press();
  ASSERT_TRUE(offers("Stop Translation"));
  EXPECT_EQ(world.openOverlays, 1);
  press();
  ASSERT_TRUE(offers("Start Live Translation"));
  const QStringList walk = {"Download Speech Model", "Downloading\u2026",
                            "Starting\u2026",        "Start Live Translation",
                            "Stop Translation",      "Start Live Translation"};
  qsizetype next = 0;
  for (const QString& title : titles) {
    if (next < walk.size() && title == walk[next]) ++next;
  }
  EXPECT_EQ(next, walk.size()) << titles.join(" / ").toStdString();
  EXPECT_TRUE(model->settings().hasPrepared(model->settings().transcriptionModel()));
}

}  // namespace
}  // namespace quibrant
