// Closing the panel at any moment ends the program with status 0, whatever work runs, and leaves
// the user's model store with the whole model folder or without it: never a part of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "LargeCheckpoint.h"
#include "ProgramSession.h"
#include "Support/Audio/AudioFixtures.h"

namespace programtest {
namespace {

class Quit : public ProgramSession {
 protected:
  // A first start, and the first Return, which asks for the model to be downloaded.
  void askForTheModel() {
    start();
    ASSERT_TRUE(logShows("AppModel.prepare: checking screen access"));
    ASSERT_TRUE(pressReturnUntil("whisper.download: resolving model 'base'"));
  }

  // What the store holds besides the lock that downloads take turns under, which stays.
  std::vector<std::string> storeNames() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(modelStore(), error))
      if (entry.path().filename() != "openai_whisper-base.lock")
        names.push_back(entry.path().filename().string());
    return names;
  }

  void expectTheWholeModelOrNone() const {
    const auto names = storeNames();
    if (names.empty()) return;
    ASSERT_EQ(names, std::vector<std::string>{"openai_whisper-base"});
    for (const char* item : {"config.json", "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                             "TextDecoder.mlmodelc"})
      EXPECT_TRUE(fs::exists(modelFolder() / item)) << item;
  }
};

TEST_F(Quit, DuringADownloadThatStalls) {
  // The weights stop coming after their first megabyte.
  auto& server = hub.server();
  std::atomic<bool> asked = false;
  server.onRequest([&server, &asked](const testsupport::RecordedRequest& request) {
    if (request.method != "GET" || !request.path.ends_with("model.safetensors")) return;
    server.stallBody(1 << 20);
    asked = true;
  });
  ASSERT_NO_FATAL_FAILURE(askForTheModel());
  ASSERT_TRUE(waitUntil([&] { return asked.load(); }, 30s));
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(quitAndExpectEnd("during a download"));
  expectTheWholeModelOrNone();
}

TEST_F(Quit, DuringTheConversionOfALargeCheckpoint) {
  LargeCheckpointHub large;
  hubEndpoint = large.endpoint();
  ASSERT_NO_FATAL_FAILURE(askForTheModel());
  // The model folder is built in a staging folder beside it.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!std::ranges::any_of(storeNames(), [](const std::string& name) {
    return name.starts_with(".openai_whisper-base.tmp-");
  })) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no conversion began:\n" << logText();
    ASSERT_EQ(count("speech model prepared: "), 0u) << "the conversion ended unseen";
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NO_FATAL_FAILURE(quitAndExpectEnd("during the conversion of a large checkpoint"));
  expectTheWholeModelOrNone();
}

TEST_F(Quit, DuringALiveRunWithSpeech) {
  const fs::path speech = asWav(testsupport::speechFixture());
  ASSERT_NO_FATAL_FAILURE(startLiveRun());
  auto player = sound.play(speech);
  ASSERT_TRUE(logShows("whisper.transcribe: ", 1, 30s));
  ASSERT_NO_FATAL_FAILURE(quitAndExpectEnd("during a live run with speech"));
  expectTheWholeModelOrNone();
}

}  // namespace
}  // namespace programtest
