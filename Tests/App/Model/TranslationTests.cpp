// Choosing the languages and preparing the translation pair, with every stale preparation writing
// nothing.
#include <gtest/gtest.h>

#include "Model/TranslationTask.h"
#include "ModelTestFixture.h"
#include "Services/Settings.h"

namespace testsupport {
namespace {

using namespace quibrant;
using Status = platform::translation::LanguageAvailability::Status;

using LanguageTest = ModelTest;

// Tests the model's choice of languages and its preparation of a translation session against a
// fake translation service in `world.translation`. The language cases are table-driven: each gives
// a function to apply, the pair it should leave and whether the model publishes a new
// configuration. The preparation cases run a TranslationTask hook or call prepareTranslation
// directly. They use gates from holdStatus or holdPreparation to stop the fake at a known wait,
// act on the model while it waits, then open the gate. The stale cases take the translation state
// just after the preparation stops being current and require it unchanged once everything has
// settled.
struct LanguageChoice {
  const char* name;
  void (*choose)(AppModel&);
  AppLanguage source;
  AppLanguage target;
  bool replaced;  // a new configuration was published
};

// Each parameter starts from the default Korean → English pair, which the test asserts before
// choosing.
class LanguageChoiceTest : public ModelTest,
                           public ::testing::WithParamInterface<LanguageChoice> {};

// From Korean → English.
TEST_P(LanguageChoiceTest, KeepsThePairDistinct) {
  const auto& c = GetParam();
  makeModel();
  ASSERT_EQ(model->settings().sourceLanguage(), AppLanguage::korean);
  ASSERT_EQ(model->settings().targetLanguage(), AppLanguage::english);
  // Starting from notInstalled makes a republished pair visible, since it moves the state to
  // checking; a refused or unchanged choice leaves notInstalled in place.
  model->setTranslationState(TranslationState::notInstalled());
  int published = 0;
  // The lambda captures `published` by reference, so only emissions during this test body are
  // counted.
  QObject::connect(model.get(), &AppModel::translationConfigurationChanged, [&] { ++published; });
  c.choose(*model);
  EXPECT_EQ(model->settings().sourceLanguage(), c.source);
  EXPECT_EQ(model->settings().targetLanguage(), c.target);
  EXPECT_EQ(published, c.replaced ? 1 : 0);
  // The published configuration holds the raw values of the languages, so it must match the
  // settings even when nothing was published.
  EXPECT_EQ(model->translationConfiguration().source, c.source.rawValue());
  EXPECT_EQ(model->translationConfiguration().target, c.target.rawValue());
  EXPECT_EQ(model->translationState(),
            c.replaced ? TranslationState::checking() : TranslationState::notInstalled());
}

// Choosing the current target as the source swaps the pair, so English as the source gives English
// → Korean. Choosing the current source as the target is refused and leaves Korean → English.
// Re-choosing the current source publishes nothing. The last lambda names each instance after its
// `name` field.
INSTANTIATE_TEST_SUITE_P(
    Choices, LanguageChoiceTest,
    ::testing::Values(
        LanguageChoice{"SpokenIndonesian",
                       [](AppModel& m) { m.selectSourceLanguage(AppLanguage::indonesian); },
                       AppLanguage::indonesian, AppLanguage::english, true},
        LanguageChoice{"SpokenAsTheSubtitleLanguageSwaps",
                       [](AppModel& m) { m.selectSourceLanguage(AppLanguage::english); },
                       AppLanguage::english, AppLanguage::korean, true},
        LanguageChoice{"SpokenUnchanged",
                       [](AppModel& m) { m.selectSourceLanguage(AppLanguage::korean); },
                       AppLanguage::korean, AppLanguage::english, false},
        LanguageChoice{"SubtitleIndonesian",
                       [](AppModel& m) { m.selectTargetLanguage(AppLanguage::indonesian); },
                       AppLanguage::korean, AppLanguage::indonesian, true},
        LanguageChoice{"SubtitleAsTheSpokenLanguageIsRefused",
                       [](AppModel& m) { m.selectTargetLanguage(AppLanguage::korean); },
                       AppLanguage::korean, AppLanguage::english, false},
        LanguageChoice{"Swap", [](AppModel& m) { m.swapLanguages(); }, AppLanguage::english,
                       AppLanguage::korean, true}),
    [](const auto& info) { return std::string(info.param.name); });

// While a run started by startRun is going, two selections, a swap and a preparation request all
// leave the configuration, the source language and the ready state as they were. The run is
// stopped at the end.
TEST_F(LanguageTest, EveryLanguageOperationDuringARunIsRefused) {
  makeModel();
  startRun();
  const auto configuration = model->translationConfiguration();
  model->selectSourceLanguage(AppLanguage::indonesian);
  model->selectTargetLanguage(AppLanguage::indonesian);
  model->swapLanguages();
  model->beginTranslationPreparation();
  EXPECT_EQ(model->translationConfiguration(), configuration);
  EXPECT_EQ(model->settings().sourceLanguage(), AppLanguage::korean);
  EXPECT_EQ(model->translationState(), TranslationState::ready());
  model->stop();
}

using PreparationTest = ModelTest;

// The fixture's helper brings the default pair to ready; the fake counts exactly one preparation
// for that first session.
TEST_F(PreparationTest, InstalledPairBecomesReadyFromTheFirstSession) {
  makeModel();
  makeTranslationReady();
  EXPECT_EQ(world.translation->preparations(), 1);
}

// An unsupported pair fails with a message naming both languages. No preparation is ever
// attempted, so the fake's count stays 0.
TEST_F(PreparationTest, UnsupportedPairFails) {
  makeModel();
  world.translation->setStatus(AppLanguage::korean, AppLanguage::english, Status::unsupported);
  // The hook is a local, so it lives for the whole wait below.
  TranslationTask hook(*model);
  ASSERT_TRUE(waitUntil([&] {
    return model->translationState() ==
           TranslationState::failed("The translation server does not support Korean → English.");
  }));
  EXPECT_EQ(world.translation->preparations(), 0);
}

// Indonesian is supported but not installed, so the hook stops at notInstalled without preparing.
// An explicit request then prepares, and a later request prepares again, giving 2 preparations.
TEST_F(PreparationTest, SupportedPairWaitsForTheRequestThenPrepares) {
  makeModel();
  model->selectTargetLanguage(AppLanguage::indonesian);
  TranslationTask hook(*model);
  ASSERT_TRUE(
      waitUntil([&] { return model->translationState() == TranslationState::notInstalled(); }));
  EXPECT_EQ(world.translation->preparations(), 0);

  // From here the fake blocks each preparation at this gate; `arrivals()` counts how many reached
  // it.
  auto held = world.translation->holdPreparation();
  model->beginTranslationPreparation();  // the hook hands a new session over at once
  ASSERT_TRUE(waitUntil([&] { return held->arrivals() == 1; }));
  // While the gate is closed, the model reports preparing.
  EXPECT_EQ(model->translationState(), TranslationState::preparing());
  held->open();
  ASSERT_TRUE(waitUntil([&] { return model->translationState() == TranslationState::ready(); }));
  // A successful preparation keeps the request: the next session is prepared too.
  model->beginTranslationPreparation();
  ASSERT_TRUE(waitUntil([&] { return model->translationState() == TranslationState::ready(); }));
  EXPECT_EQ(world.translation->preparations(), 2);
}

// `reason` is what the fake fails preparations with; `message` is the text the failed state must
// then carry.
struct PreparationFailure {
  const char* name;
  std::string reason;
  std::string message;
};

class PreparationFailureTest : public ModelTest,
                               public ::testing::WithParamInterface<PreparationFailure> {};

// Retry must reach the fake once more. It is measured against the count taken after the failure,
// not against a fixed number.
TEST_P(PreparationFailureTest, ShowsTheMessageAndRetryAsksAgain) {
  makeModel();
  world.translation->setStatus(AppLanguage::korean, AppLanguage::english, Status::installed);
  world.translation->failPreparations(GetParam().reason);
  TranslationTask hook(*model);
  ASSERT_TRUE(waitUntil([&] {
    return model->translationState() == TranslationState::failed(GetParam().message);
  })) << model->translationState().message();
  const auto preparations = world.translation->preparations();
  model->retryTranslationPreparation();
  ASSERT_TRUE(waitUntil([&] { return world.translation->preparations() == preparations + 1; }));
}

// Both reasons about a missing pair map to the same install message, despite their different case
// and wording. Any other reason is shown as given.
INSTANTIATE_TEST_SUITE_P(
    Reasons, PreparationFailureTest,
    ::testing::Values(
        PreparationFailure{"OfflineModelsInCapitals", "Offline Models Not Available",
                           "The Korean → English language pair is not installed on the "
                           "translation server. Install it there, then retry."},
        PreparationFailure{"NotInstalled", "the pair ko → en is not installed",
                           "The Korean → English language pair is not installed on the "
                           "translation server. Install it there, then retry."},
        PreparationFailure{"OtherReason", "Connection refused", "Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// The status query for Korean → English is held at its gate while the target changes to
// Indonesian, which moves the state to checking at once. When the old query is released, its
// installed answer is not applied. The new pair settles at notInstalled, and nothing is prepared.
TEST_F(PreparationTest, LanguageChangeWhileSuspendedFollowsTheNewPair) {
  makeModel();
  world.translation->setStatus(AppLanguage::korean, AppLanguage::english, Status::installed);
  auto held = world.translation->holdStatus();
  TranslationTask hook(*model);
  ASSERT_TRUE(waitUntil([&] { return held->arrivals() == 1; }));
  model->selectTargetLanguage(AppLanguage::indonesian);  // supported, not installed
  EXPECT_EQ(model->translationState(), TranslationState::checking());
  held->open();
  ASSERT_TRUE(
      waitUntil([&] { return model->translationState() == TranslationState::notInstalled(); }));
  settle();
  EXPECT_EQ(model->translationState(), TranslationState::notInstalled());
  EXPECT_EQ(world.translation->preparations(), 0);
}

// Each wait of a preparation, and each way it stops being current there: whatever it learns
// afterwards, it writes nothing.
enum class Wait { availability, preparation, serving };
// `cancelled` cancels the task itself; `pairChanged` selects a new target, leaving the task
// uncancelled.
enum class Staleness { cancelled, pairChanged };

// The parameter is the wait reached, the way the preparation becomes stale, and whether
// preparations succeed.
class StalePreparationTest
    : public ModelTest,
      public ::testing::WithParamInterface<std::tuple<Wait, Staleness, bool>> {};

TEST_P(StalePreparationTest, WritesNothing) {
  const auto [wait, staleness, succeeds] = GetParam();
  makeModel();
  world.translation->setStatus(AppLanguage::korean, AppLanguage::english, Status::installed);
  // Every preparation then fails with a reason the model shows unchanged.
  if (!succeeds) world.translation->failPreparations("Connection refused");
  // There is no gate for the serving wait. That case instead waits for ready, which means the
  // session is already served.
  std::shared_ptr<Gate<Done>> held;
  if (wait == Wait::availability) held = world.translation->holdStatus();
  if (wait == Wait::preparation) held = world.translation->holdPreparation();
  const auto source = model->settings().sourceLanguage();
  const auto target = model->settings().targetLanguage();
  // This calls the preparation directly with a fresh session for the current pair, so the test
  // owns the returned task and can cancel it.
  auto task =
      model->prepareTranslation(model->makeTranslationSession(source, target), source, target);
  if (held)
    ASSERT_TRUE(waitUntil([&] { return held->arrivals() == 1; }));
  else
    ASSERT_TRUE(waitUntil([&] { return model->translationState() == TranslationState::ready(); }));

  if (staleness == Staleness::cancelled) {
    task->cancel();
    // Overwriting the state after the cancel means any later write by the stale task would show as
    // a difference.
    model->setTranslationState(TranslationState::notInstalled());  // as a later one left it
  } else {
    model->selectTargetLanguage(AppLanguage::indonesian);
  }
  // This is the value every case must still see after settling.
  const auto stateAfter = model->translationState();
  if (held) held->open();
  // With no gate to release, the served task in the pair-change case is ended here, after the
  // change, before the state is compared.
  if (wait == Wait::serving && staleness == Staleness::pairChanged) task->cancel();
  settle();
  EXPECT_EQ(model->translationState(), stateAfter);
  // Cancels the task before it leaves scope in every case, including those already cancelled
  // above.
  task->cancel();
}

// The arrays are indexed by each enum's underlying value, so they must follow the enums' order. An
// example name is "PreparationPairChangedFailing".
std::string staleName(const ::testing::TestParamInfo<std::tuple<Wait, Staleness, bool>>& info) {
  static const char* waits[] = {"Availability", "Preparation", "Serving"};
  static const char* kinds[] = {"Cancelled", "PairChanged"};
  return std::string(waits[static_cast<int>(std::get<0>(info.param))]) +
         kinds[static_cast<int>(std::get<1>(info.param))] +
         (std::get<2>(info.param) ? "Succeeding" : "Failing");
}

// 2 waits × 2 kinds × 2 outcomes give 8 cases here, and the serving suite below adds 2 more.
INSTANTIATE_TEST_SUITE_P(
    BeforeServing, StalePreparationTest,
    ::testing::Combine(::testing::Values(Wait::availability, Wait::preparation),
                       ::testing::Values(Staleness::cancelled, Staleness::pairChanged),
                       ::testing::Bool()),
    staleName);
// A served session ends only by cancellation.
INSTANTIATE_TEST_SUITE_P(Serving, StalePreparationTest,
                         ::testing::Combine(::testing::Values(Wait::serving),
                                            ::testing::Values(Staleness::cancelled,
                                                              Staleness::pairChanged),
                                            ::testing::Values(true)),
                         staleName);

}  // namespace
}  // namespace testsupport
