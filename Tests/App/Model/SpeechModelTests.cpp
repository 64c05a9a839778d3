// Choosing, downloading and loading the speech model, with every stale task writing nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "ModelTestFixture.h"
#include "Services/Settings.h"

namespace testsupport {
namespace {

using namespace quibrant;

using SpeechModelTest = ModelTest;

TranscriptionModel otherModel(TranscriptionModel model) {
  return model == TranscriptionModel::fast ? TranscriptionModel::accurate
                                           : TranscriptionModel::fast;
}

TEST_F(SpeechModelTest, PrepareLoadsAPreparedModelWithoutDownloadOrLogLineOfItsOwn) {
  makeModel();
  const auto linesBefore = loggedLines().size();
  makeSpeechModelReady();
  EXPECT_EQ(world.transcriber()->downloadDone.arrivals(), 0);
  EXPECT_EQ(loggedLines().size(), linesBefore + 1);  // prepare()'s own line only
}

TEST_F(SpeechModelTest, PrepareWithoutAPreparedModelStartsNothing) {
  makeModel();
  model->prepare();
  settle();
  EXPECT_EQ(model->speechModelState(), SpeechModelState::notInstalled());
  EXPECT_EQ(world.transcriber()->downloaded.arrivals(), 0);
}

TEST_F(SpeechModelTest, PreparedModelWhoseFolderIsGoneIsUnlisted) {
  makeModel();
  const auto selected = model->settings().transcriptionModel();
  model->settings().markPrepared(selected);
  world.transcriber()->downloaded.open(false);
  model->prepare();
  EXPECT_EQ(model->speechModelState(), SpeechModelState::loadingModel());
  ASSERT_TRUE(
      waitUntil([&] { return model->speechModelState() == SpeechModelState::notInstalled(); }));
  EXPECT_FALSE(model->settings().hasPrepared(selected));
}

TEST_F(SpeechModelTest, LoadFailureOfAPreparedModelKeepsItListed) {
  makeModel();
  const auto selected = model->settings().transcriptionModel();
  model->settings().markPrepared(selected);
  world.transcriber()->downloaded.open(true);
  world.transcriber()->loaded.fail(std::runtime_error("weights unreadable"));
  model->prepare();
  ASSERT_TRUE(waitUntil(
      [&] { return model->speechModelState() == SpeechModelState::failed("weights unreadable"); }));
  EXPECT_TRUE(model->settings().hasPrepared(selected));
}

TEST_F(SpeechModelTest, DownloadShowsClampedProgressThenLoadsAndListsTheModel) {
  makeModel();
  const auto selected = model->settings().transcriptionModel();
  model->beginSpeechModelPreparation();
  EXPECT_EQ(model->speechModelState(), SpeechModelState::downloading(0));
  auto transcriber = world.transcriber();
  ASSERT_TRUE(waitUntil([&] { return transcriber->downloadDone.arrivals() == 1; }));
  for (const auto& [reported, shown] :
       std::vector<std::pair<double, double>>{{0.25, 0.25}, {-0.5, 0.0}, {1.5, 1.0}, {0.5, 0.5}}) {
    transcriber->reportProgress(reported);
    EXPECT_TRUE(waitUntil([&, shown = shown] {
      return model->speechModelState() == SpeechModelState::downloading(shown);
    })) << reported;
  }
  transcriber->downloadDone.open();
  ASSERT_TRUE(
      waitUntil([&] { return model->speechModelState() == SpeechModelState::loadingModel(); }));
  transcriber->loaded.open();
  ASSERT_TRUE(waitUntil([&] { return model->speechModelState() == SpeechModelState::ready(); }));
  EXPECT_TRUE(model->settings().hasPrepared(selected));
  const auto lines = loggedLines();
  EXPECT_TRUE(lines.back().ends_with("speech model prepared: " + selected.detail() + " ✅"));
}

TEST_F(SpeechModelTest, LateProgressNeverMovesTheStateBack) {
  makeModel();
  model->beginSpeechModelPreparation();
  auto transcriber = world.transcriber();
  transcriber->downloadDone.open();
  ASSERT_TRUE(
      waitUntil([&] { return model->speechModelState() == SpeechModelState::loadingModel(); }));
  transcriber->reportProgress(0.7);  // buffered by the service, delivered after it returned
  settle();
  EXPECT_EQ(model->speechModelState(), SpeechModelState::loadingModel());
  transcriber->loaded.open();
  ASSERT_TRUE(waitUntil([&] { return model->speechModelState() == SpeechModelState::ready(); }));
  transcriber->reportProgress(0.9);
  settle();
  EXPECT_EQ(model->speechModelState(), SpeechModelState::ready());
}

TEST_F(SpeechModelTest, DownloadFailureShowsTheErrorAndRetryStartsAgain) {
  makeModel();
  model->beginSpeechModelPreparation();
  world.transcriber()->downloadDone.fail(std::runtime_error("hub unreachable"));
  ASSERT_TRUE(waitUntil(
      [&] { return model->speechModelState() == SpeechModelState::failed("hub unreachable"); }));
  model->beginSpeechModelPreparation();
  EXPECT_EQ(model->speechModelState(), SpeechModelState::downloading(0));
  EXPECT_EQ(world.transcribers.size(), 3u);  // start-up, first try, retry
}

TEST_F(SpeechModelTest, SwitchingToAnotherPreparedModelWhileReadyLoadsIt) {
  makeModel();
  makeSpeechModelReady();
  const auto other = otherModel(model->settings().transcriptionModel());
  model->settings().markPrepared(other);
  model->selectTranscriptionModel(other);
  EXPECT_EQ(model->speechModelState(), SpeechModelState::loadingModel());
  auto transcriber = world.transcriber();
  EXPECT_EQ(transcriber->modelName(), other.modelName());
  transcriber->downloaded.open(true);
  ASSERT_TRUE(waitUntil([&] { return transcriber->loaded.arrivals() == 1; }));
  EXPECT_EQ(model->speechModelState(), SpeechModelState::loadingModel());
  transcriber->loaded.open();
  ASSERT_TRUE(waitUntil([&] { return model->speechModelState() == SpeechModelState::ready(); }));
}

TEST_F(SpeechModelTest, SwitchingToAModelNeverPreparedShowsNotInstalled) {
  makeModel();
  makeSpeechModelReady();
  model->selectTranscriptionModel(otherModel(model->settings().transcriptionModel()));
  EXPECT_EQ(model->speechModelState(), SpeechModelState::notInstalled());
}

TEST_F(SpeechModelTest, BeginWhileReadyReplacesTheTranscriberAndDoesNothingMore) {
  makeModel();
  makeSpeechModelReady();
  model->beginSpeechModelPreparation();
  EXPECT_EQ(model->speechModelState(), SpeechModelState::ready());
  settle();
  EXPECT_EQ(world.transcriber()->downloadDone.arrivals(), 0);
}

TEST_F(SpeechModelTest, OperationsDuringARunChangeNothing) {
  makeModel();
  startRun();
  const auto selected = model->settings().transcriptionModel();
  const auto made = world.transcribers.size();
  model->selectTranscriptionModel(otherModel(selected));
  model->beginSpeechModelPreparation();
  model->cancelSpeechModelPreparation();
  EXPECT_EQ(model->settings().transcriptionModel(), selected);
  EXPECT_EQ(world.transcribers.size(), made);
  EXPECT_EQ(model->speechModelState(), SpeechModelState::ready());
  model->stop();
}

// Each wait of a speech-model task, and each way its task stops being current there: whatever
// the stale task learns afterwards, it writes nothing.
enum class Wait { isDownloaded, load, download, loadAfterDownload };
enum class Staleness { cancelled, otherModel, newTranscriber };

class StaleSpeechTaskTest : public ModelTest,
                            public ::testing::WithParamInterface<std::tuple<Wait, Staleness>> {};

TEST_P(StaleSpeechTaskTest, WritesNothing) {
  const auto [wait, staleness] = GetParam();
  makeModel();
  const auto selected = model->settings().transcriptionModel();
  auto stale = world.transcriber();
  if (wait == Wait::isDownloaded || wait == Wait::load) {
    model->settings().markPrepared(selected);
    if (wait == Wait::load) stale->downloaded.open(true);
    model->prepare();
  } else {
    model->beginSpeechModelPreparation();
    stale = world.transcriber();
    if (wait == Wait::loadAfterDownload) stale->downloadDone.open();
  }
  ASSERT_TRUE(waitUntil([&, wait = wait] {
    switch (wait) {
      case Wait::isDownloaded:
        return stale->downloaded.arrivals() == 1;
      case Wait::load:
      case Wait::loadAfterDownload:
        return stale->loaded.arrivals() == 1;
      case Wait::download:
        return stale->downloadDone.arrivals() == 1;
    }
    return false;
  }));

  switch (staleness) {
    case Staleness::cancelled:
      model->cancelSpeechModelPreparation();
      break;
    case Staleness::otherModel:
      model->selectTranscriptionModel(otherModel(selected));
      break;
    case Staleness::newTranscriber:
      model->beginSpeechModelPreparation();
      break;
  }
  const auto stateAfter = model->speechModelState();
  const bool listedAfter = model->settings().hasPrepared(selected);

  // The stale task now learns the worst it could: the folder is gone, the download and load
  // succeed, a progress value arrives.
  stale->downloaded.open(false);
  stale->reportProgress(0.5);
  stale->downloadDone.open();
  stale->loaded.open();
  settle();
  EXPECT_EQ(model->speechModelState(), stateAfter);
  EXPECT_EQ(model->settings().hasPrepared(selected), listedAfter);
}

std::string staleName(const ::testing::TestParamInfo<std::tuple<Wait, Staleness>>& info) {
  static const char* waits[] = {"IsDownloaded", "Load", "Download", "LoadAfterDownload"};
  static const char* kinds[] = {"Cancelled", "OtherModel", "NewTranscriber"};
  return std::string(waits[static_cast<int>(std::get<0>(info.param))]) +
         kinds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, StaleSpeechTaskTest,
    ::testing::Combine(
        ::testing::Values(Wait::isDownloaded, Wait::load, Wait::download, Wait::loadAfterDownload),
        ::testing::Values(Staleness::cancelled, Staleness::otherModel, Staleness::newTranscriber)),
    staleName);

}  // namespace
}  // namespace testsupport
