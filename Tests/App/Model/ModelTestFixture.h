// A model over the fake world, with the steps that bring it to a live run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Model/AppModel.h"
#include "ModelFakes.h"

namespace testsupport {

class ModelTest : public ::testing::Test {
 protected:
  // Marks the start of the test's lines in the debug log.
  ModelTest();
  // Ends the session being served and lets every worker held at a gate go; waits (bounded) until
  // no worker holds a fake any more and every worker thread has ended, so that none outlives the
  // test.
  ~ModelTest() override;

  // Makes the model (after the test has set up the world's store and fakes).
  quibrant::AppModel& makeModel();
  // The debug log's lines of this test (their messages), once everything logged so far is
  // written.
  std::vector<std::string> loggedLines();
  // Loads the selected model as a prepared one, with every step allowed.
  void makeSpeechModelReady();
  // Hands a session over for the settings' pair, which the server offers; waits for "ready".
  void makeTranslationReady();
  // All of the above, then start().
  void startRun();

  FakeWorld world;
  std::unique_ptr<quibrant::AppModel> model;
  std::shared_ptr<quibrant::ModelTask> translationTask;

 private:
  std::string beginMarker_;
};

}  // namespace testsupport
