#include "ModelTestFixture.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Services/DebugLog.h"
#include "Services/Settings.h"

namespace testsupport {

using namespace quibrant;

namespace {

// The test program's debug log, in a folder of its own (the log's file is chosen once per
// process); the application object that the model's queued calls go through.
struct TestProcess {
  TestProcess() {
    setenv("QUIBRANT_DEBUG_LOG", folder.file("quib.log").c_str(), 1);
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
  }
  TemporaryFolder folder;
  int argc = 1;
  char name[14] = "AppModelTests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
};

TestProcess& testProcess() {
  static TestProcess process;
  return process;
}

// Every line of the log up to the one whose message is `marker`; empty when it is not written
// yet.
std::vector<std::string> messagesUpTo(const std::string& marker) {
  std::ifstream in(testProcess().folder.file("quib.log"));
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find("] ");
    messages.push_back(start == std::string::npos ? line : line.substr(start + 2));
    if (messages.back() == marker) return messages;
  }
  return {};
}

int markers = 0;
const std::string kEndMarker = "test marker ";

}  // namespace

ModelTest::ModelTest() {
  testProcess();
  beginMarker_ = "test begins " + std::to_string(++markers);
  DebugLog::log(beginMarker_);
}

ModelTest::~ModelTest() {
  if (translationTask) translationTask->cancel();
  // Workers still held at a gate would outlive the test, and at the program's exit still hold
  // the fakes and tasks they share: let them go now and wait until they have let go.
  abandonAllGates();
  translationTask.reset();
  // A live run reads its capture until it is stopped.
  if (model) model->stop();
  // No worker thread outlives the model, as none outlives it in the program.
  EXPECT_TRUE(ModelTask::cancelRunningAndWait(kWaitBound)) << "a worker still runs";
  model.reset();
  EXPECT_TRUE(waitUntil([&] { return world.released(); })) << "a worker still holds a fake";
}

AppModel& ModelTest::makeModel() {
  model = std::make_unique<AppModel>(world.services());
  return *model;
}

std::vector<std::string> ModelTest::loggedLines() {
  const std::string endMarker = kEndMarker + std::to_string(++markers);
  DebugLog::log(endMarker);
  std::vector<std::string> messages;
  EXPECT_TRUE(waitUntil([&] { return !(messages = messagesUpTo(endMarker)).empty(); }));
  if (messages.empty()) return {};
  messages.pop_back();
  auto begin = std::find(messages.begin(), messages.end(), beginMarker_);
  if (begin == messages.end()) return {};
  std::vector<std::string> lines;
  std::copy_if(begin + 1, messages.end(), std::back_inserter(lines),
               [](const std::string& line) { return !line.starts_with(kEndMarker); });
  return lines;
}

void ModelTest::makeSpeechModelReady() {
  model->settings().markPrepared(model->settings().transcriptionModel());
  world.transcriber()->downloaded.open(true);
  world.transcriber()->loaded.open();
  model->prepare();
  ASSERT_TRUE(waitUntil([&] { return model->speechModelState() == SpeechModelState::ready(); }));
}

void ModelTest::makeTranslationReady() {
  const auto source = model->settings().sourceLanguage();
  const auto target = model->settings().targetLanguage();
  world.translation->setStatus(source, target,
                               platform::translation::LanguageAvailability::Status::installed);
  translationTask =
      model->prepareTranslation(model->makeTranslationSession(source, target), source, target);
  ASSERT_TRUE(waitUntil([&] { return model->translationState() == TranslationState::ready(); }));
}

void ModelTest::startRun() {
  makeSpeechModelReady();
  makeTranslationReady();
  model->start();
  ASSERT_EQ(model->state(), PipelineState::running());
}

}  // namespace testsupport
