// The model's tasks: whatever a step throws ends its task as a failure, and the program's end
// stops every step still running and waits for it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "ModelTestFixture.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Services/Settings.h"

namespace testsupport {
namespace {

using namespace quibrant;
using namespace std::chrono_literals;

// What a step throws: a standard error, or something that is no std::exception at all.
struct Thrown {
  const char* name;
  std::exception_ptr (*error)();
  const char* message;  // as the panel shows it
};

const Thrown kThrown[] = {
    {"StandardError", [] { return std::make_exception_ptr(std::invalid_argument("bad URL")); },
     "bad URL"},
    {"AnInteger", [] { return std::make_exception_ptr(42); }, "unknown error"},
};

class StepThatThrows : public ModelTest, public ::testing::WithParamInterface<Thrown> {};

TEST_P(StepThatThrows, FailsTheAvailabilityCheckOfATranslationPreparation) {
  makeModel();
  auto hold = world.translation->holdStatus();
  const auto source = model->settings().sourceLanguage();
  const auto target = model->settings().targetLanguage();
  translationTask =
      model->prepareTranslation(model->makeTranslationSession(source, target), source, target);
  ASSERT_TRUE(waitUntil([&] { return hold->arrivals() == 1; }));
  hold->fail(GetParam().error());
  ASSERT_TRUE(waitUntil(
      [&] { return model->translationState().kind() == TranslationState::Case::failed; }));
  EXPECT_EQ(model->translationState().message(), GetParam().message);
}

// The check whether the folder is there throws, where it could only answer before.
TEST_P(StepThatThrows, FailsTheLoadOfAPreparedSpeechModelAndKeepsItListed) {
  makeModel();
  const auto selected = model->settings().transcriptionModel();
  model->settings().markPrepared(selected);
  model->prepare();
  auto& downloaded = world.transcriber()->downloaded;
  ASSERT_TRUE(waitUntil([&] { return downloaded.arrivals() == 1; }));
  downloaded.fail(GetParam().error());
  ASSERT_TRUE(waitUntil(
      [&] { return model->speechModelState().kind() == SpeechModelState::Case::failed; }));
  EXPECT_EQ(model->speechModelState().message(), GetParam().message);
  EXPECT_TRUE(model->settings().hasPrepared(selected));
}

INSTANTIATE_TEST_SUITE_P(Errors, StepThatThrows, ::testing::ValuesIn(kThrown),
                         [](const auto& info) { return std::string(info.param.name); });

using ModelTaskTest = ModelTest;

TEST_F(ModelTaskTest, AFailureReachesTheGuiThreadWithTheErrorAsThrown) {
  auto task = ModelTask::make();
  std::exception_ptr caught;
  bool onGuiThread = false;
  task->run([] { throw 7; },
            [&](std::exception_ptr error) {
              caught = error;
              onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            });
  ASSERT_TRUE(waitUntil([&] { return caught != nullptr; }));
  EXPECT_TRUE(onGuiThread);
  try {
    std::rethrow_exception(caught);
  } catch (int thrown) {
    EXPECT_EQ(thrown, 7);
  } catch (...) {
    ADD_FAILURE() << "another error";
  }
}

TEST_F(ModelTaskTest, TheEndCancelsRunningStepsAndWaitsUntilTheyHaveLetGo) {
  auto held = std::make_shared<int>(0);
  std::atomic<bool> stopped = false;
  auto task = ModelTask::make();
  std::atomic<bool> started = false;
  task->run(
      [held, &started, &stopped] {
        started = true;
        while (!platform::isCancelled()) QThread::msleep(1);
        QThread::msleep(100);  // letting go takes a while
        stopped = true;
      },
      [](std::exception_ptr) {});
  ASSERT_TRUE(waitUntil([&] { return started.load(); }));
  EXPECT_TRUE(ModelTask::cancelRunningAndWait(kWaitBound));
  EXPECT_TRUE(task->isCancelled());
  EXPECT_TRUE(stopped);
  EXPECT_EQ(held.use_count(), 1);
}

TEST_F(ModelTaskTest, TheEndWaitsNoLongerThanItsBoundForAStepThatDoesNotStop) {
  std::atomic<bool> release = false;
  auto task = ModelTask::make();
  task->run(
      [&release] {
        while (!release) QThread::msleep(1);
      },
      [](std::exception_ptr) {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ModelTask::cancelRunningAndWait(200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  release = true;
  EXPECT_TRUE(ModelTask::cancelRunningAndWait(kWaitBound));
}

}  // namespace
}  // namespace testsupport
