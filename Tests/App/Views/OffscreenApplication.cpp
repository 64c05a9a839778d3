// The widgets' application of the offscreen tests. It is made before any test, so that the model
// tests' fixture, which makes a plain application when none exists, finds it.
#include <gtest/gtest.h>

#include "ViewTestSupport.h"

namespace {

class OffscreenApplication : public testing::Environment {
 public:
  void SetUp() override { viewtest::ensureApplication(); }
  void TearDown() override { viewtest::endApplication(); }
};

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new OffscreenApplication);

}  // namespace
