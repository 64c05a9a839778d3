// The primary button over the real application model with the real sound-server permission,
// translation client and, in the last walk, capture and speech transcriber, against a private
// PulseAudio server, a translation server and a model hub on 127.0.0.1.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "CheckpointHub.h"
#include "Model/ModelTask.h"
#include "Model/SoundServerRunCapture.h"
#include "PanelTestFixture.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Services/PulseSystemAudio.h"
#include "Services/Settings.h"
#include "Services/SoundServerPermission.h"
#include "Support/Audio/PrivateSoundServer.h"
#include "Support/Net/HttpTestServer.h"
#include "Support/Net/TranslationTestServer.h"
#include "Support/Net/WithoutCaBundle.h"
#include "Support/Process/ScopedEnvironment.h"
#include "Views/InlineNotice.h"
#include "Views/ProminentButton.h"
#include "Views/SetupRow.h"
#include "Views/WrappingText.h"

namespace quibrant {
namespace {

using Status = platform::translation::LanguageAvailability::Status;
using testsupport::waitUntil;

// Fixture whose helpers rebuild the model from the fake world's services, swapping in real
// services where a test needs them, and show the panel over that model.
class ServicesWalk : public viewtest::PanelTest {
 protected:
  // The model over the fake world, with the real translation client of `server`.
  void makeModelWith(const testsupport::TranslationTestServer& server,
                     std::shared_ptr<RecordingPermission> permission) {
    // A fresh copy of the world's services per model, so a replacement here does not carry over to
    // the next model made.
    AppServices services = world.services();
    services.translationBackend =
        std::make_shared<platform::translation::LibreTranslateClient>(server.baseUrl());
    // A null permission keeps the world's own permission.
    if (permission) services.permission = std::move(permission);
    // The model is made last, so it takes every replacement made above.
    model = std::make_unique<AppModel>(std::move(services));
  }
  void showPanel() {
    // The panel is built over `*model`, so a model must exist first; the ASSERT below only leaves
    // this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    panel = std::make_unique<ControlPanelView>(*model);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }
  // Presses "Download Speech Model" with the model `choice` from the hub at `endpoint`, into a
  // folder of its own named `name`; the speech row's error once the download failed.
  std::string speechErrorAfterDownloadFrom(const std::string& name, const std::string& endpoint,
                                           const std::string& choice) {
    panel.reset();
    // Stored before the model is made, so the model's settings see this choice when the panel asks
    // what to offer.
    world.store->set("transcriptionModel", choice);
    AppServices services = world.services();
    // A folder per case name, so one case's download cannot leave files that another case finds.
    const WhisperTranscriber::Location location{world.folder.path() / name, endpoint};
    // Every transcriber the model asks for, whatever model name it passes, downloads into
    // `location` from `endpoint`.
    services.makeTranscriber = [location](const std::string& modelName) {
      return std::make_shared<WhisperTranscriber>(modelName, location);
    };
    model = std::make_unique<AppModel>(std::move(services));
    showPanel();
    // Returns a message instead of asserting, so the caller's EXPECT_EQ shows the step that went
    // wrong next to the expected error.
    if (!offers("Download Speech Model")) return "no download offered";
    press();
    if (!offers("Retry Model Setup")) return "no retry offered";
    // A failed model download must be named on the speech row only, not as a translation error.
    EXPECT_FALSE(shown("translationError"));
    return child<WrappingText>("speechError").text().toStdString();
  }
  // Shows the panel over a ready speech model and starts a run with it.
  void startLiveRun() {
    // Its ASSERTs only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test.
    makeSpeechModelReady();
    showPanel();
    ASSERT_TRUE(offers("Start Live Translation"));
    press();
    ASSERT_TRUE(offers("Stop Translation"));
  }
};

// No server answers at PULSE_SERVER, so "Allow System Audio" leads to the sound settings; once a
// private server runs and the application is active again, the speech model is offered.
TEST_F(ServicesWalk, WithoutASoundServerTheSettingsAreOfferedUntilOneAnswers) {
  // A stand-in for the desktop's sound settings that leaves a mark when it is started.
  const std::filesystem::path bin = world.folder.path() / "bin";
  const std::filesystem::path mark = world.folder.path() / "settings-opened";
  std::filesystem::create_directories(bin);
  {
    // A shell script under the name the permission starts; it only creates `mark`.
    std::ofstream script(bin / "pavucontrol");
    script << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  }
  // owner_all replaces the permissions, making the script executable by its owner.
  std::filesystem::permissions(bin / "pavucontrol", std::filesystem::perms::owner_all);
  // The socket path names nothing, so the connection fails; `bin` comes first on PATH so the
  // script is found before any installed program.
  testsupport::ScopedEnvironment environment(
      {{"PULSE_SERVER", "unix:" + (world.folder.path() / "no-server").string()},
       {"PATH", bin.string() + ":" + std::getenv("PATH")}});
  testsupport::TranslationTestServer translation({{"ko", {"en"}}, {"en", {"ko"}}});
  // The real permission, which tries the sound server named by PULSE_SERVER.
  makeModelWith(translation, std::make_shared<SoundServerPermission>());
  showPanel();
  ASSERT_TRUE(offers("Allow System Audio"));
  // One press both finds no server and starts the settings program: the mark is awaited without a
  // second press.
  press();
  ASSERT_TRUE(offers("Open Sound Settings"));
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(mark); }));

  // The server's environment is set while no worker of the model runs.
  ASSERT_TRUE(waitUntil([&] { return model->translationState() == TranslationState::ready(); }));
  testsupport::PrivateSoundServer server;
  // A skip inside the test ends it as skipped, not failed.
  if (!server.available()) GTEST_SKIP() << "no PulseAudio server can run here";
  // The application becoming active is what the test relies on to make the model look for the
  // sound server again.
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(offers("Download Speech Model"));
  // The permission now reports access, read straight from the model.
  EXPECT_TRUE(model->screenCaptureAuthorized());
}

// Each case takes the output or the whole server away mid-run, then brings it back, and checks the
// message and the panel's recovery without leaving it.
TEST_F(ServicesWalk, ASoundServerLostMidRunIsNamedWithItsReasonAndItsReturnIsNoticed) {
  using Change = std::function<void(testsupport::PrivateSoundServer&)>;
  struct Case {
    const char* name;
    Change goAway;
    Change comeBack;
    // Appended after "Its reason: " in the expected error.
    const char* reason;  // the server's own words
  };
  const Case cases[] = {
      // The only output goes away: the server ends the recording, and has nothing left to record.
      {"outputUnloaded",
       [](auto& sound) {
         ASSERT_TRUE(sound.pactl({"unload-module", "module-null-sink"}));
       },
       [](auto& sound) {
         ASSERT_TRUE(sound.pactl({"load-module", "module-null-sink"}));
       },
       "Entity killed"},
      {"serverKilled", [](auto& sound) { sound.stop(); },
       [](auto& sound) {
         // Starts the same private server again, so the address in the environment holds once
         // more.
         sound.start();
         ASSERT_TRUE(sound.available());
       },
       "Connection terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case, so the second case does not begin with a server the first one
    // stopped.
    testsupport::PrivateSoundServer sound;
    if (!sound.available()) GTEST_SKIP() << "no PulseAudio server can run here";
    AppServices services = world.services();
    // The real permission and real capture over PulseAudio, unlike the fake capture of the world.
    services.permission = std::make_shared<SoundServerPermission>();
    services.makeCapture = [] {
      return std::make_shared<SoundServerRunCapture>(std::make_shared<PulseSystemAudio>());
    };
    // The panel goes before the model it was built over is replaced.
    panel.reset();
    model = std::make_unique<AppModel>(std::move(services));
    // The pair is marked installed, so only the sound server decides what the button offers.
    world.translation->setStatus(AppLanguage::korean, AppLanguage::english, Status::installed);
    makeSpeechModelReady();
    showPanel();
    ASSERT_TRUE(offers("Start Live Translation"));
    // Counts matching log lines; the log keeps lines from earlier cases, so only growth past
    // `before` shows this run's capture started.
    const auto captureStarts = [&] {
      const auto lines = loggedLines();
      return std::count(lines.begin(), lines.end(), "capture.start: CAPTURE STARTED ✅");
    };
    const auto before = captureStarts();
    press();
    ASSERT_TRUE(waitUntil([&] { return captureStarts() > before; }));

    // Lost mid-run, the button falls back to "Open Sound Settings" and the reason is shown once.
    ASSERT_NO_FATAL_FAILURE(c.goAway(sound));
    ASSERT_TRUE(offers("Open Sound Settings"));
    EXPECT_EQ(child<SetupRow>("systemAudioRow").detail(), "No sound server with an output answers");
    EXPECT_EQ(text("systemAudioError"),
              QString("The sound server stopped recording the system audio. Its reason: ") +
                  c.reason + ".");
    // The message appears once in the panel, not repeated in another place.
    EXPECT_EQ(timesShown("The sound server stopped recording"), 1);
    // The loss is told only through systemAudioError, not also as a stopped-run notice.
    EXPECT_FALSE(shown("stoppedRunNotice"));

    // It comes back: the shown panel finds it by itself, without being left and entered again.
    ASSERT_NO_FATAL_FAILURE(c.comeBack(sound));
    ASSERT_TRUE(offers("Start Live Translation"));
    EXPECT_FALSE(shown("systemAudioError"));
    EXPECT_EQ(child<SetupRow>("systemAudioRow").detail(), "Access granted");
    // Gone before the server's address leaves the environment, which no worker may then read.
    panel.reset();
    model->stop();
    EXPECT_TRUE(ModelTask::cancelRunningAndWait(testsupport::kWaitBound)) << "a worker still runs";
    model.reset();
  }
}

TEST_F(ServicesWalk, AModelHubThatCannotBeReachedOrTrustedOrLacksTheModelIsNamed) {
  // Each case downloads into its own folder from the endpoint it names and expects this exact
  // speech error.
  quibrant::test::CheckpointHub hub;  // serves the checkpoint of "Fast" only
  testsupport::HttpTestServer selfSigned([](const auto&, auto&) {}, 0,
                                         testsupport::HttpTestServer::Scheme::https);
  const std::string plainAsHttps = "https" + hub.endpoint().substr(4);
  struct Case {
    const char* name;
    std::string endpoint;
    const char* model;
    std::string message;
  };
  const Case cases[] = {
      {"unreachable", "http://127.0.0.1:9", "fast",
       "The model hub at http://127.0.0.1:9 cannot be reached. Check the network connection, or "
       "set HF_ENDPOINT to a hub that answers."},
      {"lacksTheModel", hub.endpoint(), "accurate",
       "The model hub at " + hub.endpoint() + " has no model openai/whisper-large-v3-turbo."},
      {"aSelfSignedCertificate", selfSigned.baseUrl(), "fast",
       "The model hub at " + selfSigned.baseUrl() +
           " presents a certificate that does not verify. Check HF_ENDPOINT and the system "
           "clock."},
      {"aPlainHubAddressedAsHttps", plainAsHttps, "fast",
       "The model hub at " + plainAsHttps +
           " cannot open a secure connection. Check that HF_ENDPOINT names a hub that speaks "
           "https."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the download folder, keeping cases apart.
    EXPECT_EQ(speechErrorAfterDownloadFrom(c.name, c.endpoint, c.model), c.message);
  }
}

TEST_F(ServicesWalk, WithoutACaBundleTheModelHubNamesThePackageToInstall) {
  // Runs only where testsupport::withoutCaBundle() holds; elsewhere the test passes without
  // checking anything.
  if (!testsupport::withoutCaBundle()) return;
  testsupport::HttpTestServer hub([](const auto&, auto&) {}, 0,
                                  testsupport::HttpTestServer::Scheme::https);
  EXPECT_EQ(speechErrorAfterDownloadFrom("withoutCaBundle", hub.baseUrl(), "fast"),
            "The model hub at " + hub.baseUrl() +
                " cannot be checked: this system has no trusted certificates to check it with. "
                "Install the ca-certificates package.");
}

// A live run translates an utterance through the test server; then a target language the server
// lists without a pair ends in a retry.
TEST_F(ServicesWalk, TheTranslationServersPairsLeadToALiveRunOrToARetry) {
  // "id" is known to the server but has an empty list of targets.
  testsupport::TranslationTestServer translation({{"ko", {"en"}}, {"en", {"ko"}}, {"id", {}}});
  // nullptr keeps the world's permission; only the translation backend is real.
  makeModelWith(translation, nullptr);
  ASSERT_NO_FATAL_FAILURE(startLiveRun());
  world.transcriber()->setTexts({"annyeong"});
  world.capture()->playUtterance();
  ASSERT_TRUE(waitUntil([&] { return model->lines().size() == 1; }));
  // The expected text shows the test server answers with the target code before the source text.
  EXPECT_EQ(model->lines()[0].translation, "en: annyeong");
  // Stops the run, which leaves "Start Live Translation" offered again.
  press();
  ASSERT_TRUE(offers("Start Live Translation"));

  // Indonesian is known to the server but paired with nothing.
  model->selectTargetLanguage(AppLanguage::indonesian);
  ASSERT_TRUE(offers("Set Up Translation"));
  press();
  ASSERT_TRUE(offers("Retry Translation"));
  const QString message = child<WrappingText>("translationError").text();
  EXPECT_TRUE(message.contains("Korean \u2192 Indonesian language pair is not installed"))
      << message.toStdString();
}

// An unreachable server is named once with what to do, mid-run, on a retry and when setting the
// pair up from a new start.
TEST_F(ServicesWalk, ATranslationServerThatDoesNotAnswerIsNamedOnceWithWhatToDo) {
  testsupport::TranslationTestServer translation({{"ko", {"en"}}, {"en", {"ko"}}});
  const QString address = QString::fromStdString(translation.baseUrl());
  // The message must name the address and both LibreTranslate and the variable that sets the
  // address.
  const auto saysWhatToDo = [&](const QString& message) {
    return message.contains("The translation server at " + address + " cannot be reached.") &&
           message.contains("LibreTranslate") && message.contains("QUIBRANT_TRANSLATION_URL");
  };
  makeModelWith(translation, nullptr);
  ASSERT_NO_FATAL_FAILURE(startLiveRun());

  // The server goes away during the run.
  translation.stop();
  world.transcriber()->setTexts({"annyeong"});
  world.capture()->playUtterance();
  ASSERT_TRUE(offers("Retry Translation"));
  EXPECT_TRUE(saysWhatToDo(text("translationError"))) << text("translationError").toStdString();
  // The address appears once in the panel, so the error is not shown twice.
  EXPECT_EQ(timesShown(address), 1);

  // Retrying while it is still away tries, visibly, and fails the same way.
  press();
  // The retry first shows it is preparing, so the failure that follows is a new attempt, not the
  // old message left standing.
  ASSERT_TRUE(offers("Preparing Translation\u2026"));
  ASSERT_TRUE(offers("Retry Translation"));
  EXPECT_TRUE(saysWhatToDo(text("translationError"))) << text("translationError").toStdString();
  EXPECT_EQ(timesShown(address), 1);
  EXPECT_FALSE(shown("stoppedRunNotice"));

  // A start without the server: setting the pair up says the same.
  panel.reset();
  makeModelWith(translation, nullptr);
  makeSpeechModelReady();
  showPanel();
  ASSERT_TRUE(offers("Set Up Translation"));
  press();
  ASSERT_TRUE(offers("Retry Translation"));
  EXPECT_TRUE(saysWhatToDo(text("translationError"))) << text("translationError").toStdString();
  EXPECT_EQ(timesShown(address), 1);
}

// An address that is not an http URL fails the translation setup at start, before any press.
TEST_F(ServicesWalk, AnAddressThatIsNoHttpUrlIsNamedAtStart) {
  // One lacks a scheme, the other has a scheme other than http.
  for (const char* address : {"localhost:5000", "ftp://x"}) {
    SCOPED_TRACE(address);
    {
      // Scoped to this block: fromEnvironment reads the variable while it is set, and the model is
      // made inside the block.
      const testsupport::ScopedEnvironment environment(
          std::map<std::string, std::optional<std::string>>{{"QUIBRANT_TRANSLATION_URL", address}});
      AppServices services = world.services();
      services.translationBackend = platform::translation::LibreTranslateClient::fromEnvironment();
      panel.reset();
      model = std::make_unique<AppModel>(std::move(services));
    }
    makeSpeechModelReady();
    showPanel();
    // The address is checked when the model starts, so the retry is offered without a press.
    ASSERT_TRUE(offers("Retry Translation"));
    const QString named = QString("address \"%1\" is not a valid http").arg(address);
    EXPECT_TRUE(text("translationError").contains(named)) << text("translationError").toStdString();
    EXPECT_TRUE(text("translationError").contains("QUIBRANT_TRANSLATION_URL"));
    // The address is named once in the panel.
    EXPECT_EQ(timesShown(named), 1);
  }
}

// Downloads a speech model from the local hub, starts a live run on a private sound server and
// stops it, then checks the order of the button's titles.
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
    // With `panel.get()` as context, the connection ends when the panel does; the check after each
    // signal records a title only when it differs from the last one recorded.
    QObject::connect(model.get(), signal, panel.get(), [&] {
      if (titles.back() != primary().text()) titles << primary().text();
    });
  }
  ASSERT_EQ(titles.back(), "Download Speech Model");
  press();
  ASSERT_TRUE(offers("Start Live Translation")) << titles.join(" / ").toStdString();
  press();
  ASSERT_TRUE(offers("Stop Translation"));
  // Starting the run opened one subtitle overlay.
  EXPECT_EQ(world.openOverlays, 1);
  press();
  ASSERT_TRUE(offers("Start Live Translation"));
  // Expected order of titles; other titles may come between them.
  const QStringList walk = {"Download Speech Model", "Downloading\u2026",
                            "Starting\u2026",        "Start Live Translation",
                            "Stop Translation",      "Start Live Translation"};
  qsizetype next = 0;
  // Steps through `walk` only on a match, so `next` reaches 6 only if all six titles appear in
  // this order; titles A, X, B, ... still match A, B.
  for (const QString& title : titles) {
    if (next < walk.size() && title == walk[next]) ++next;
  }
  EXPECT_EQ(next, walk.size()) << titles.join(" / ").toStdString();
  // Once the run ends, the settings record the model as prepared.
  EXPECT_TRUE(model->settings().hasPrepared(model->settings().transcriptionModel()));
}

}  // namespace
}  // namespace quibrant
