/*
 * A parameterized test that checks, for each ModelState listed, its description text and whether
 * isBusy holds. The in-progress states (unloading, loading, prewarming, downloading) are busy, and
 * the finished ones are not. The prewarm pair reads as "Specializing" and "Specialized".
 */
#include <gtest/gtest.h>

#include "MorvaneCore/ModelState.h"

namespace morvane {
namespace {

struct StateCase {
  ModelState state;
  const char* description;
  bool busy;
};

class ModelStates : public testing::TestWithParam<StateCase> {};

TEST_P(ModelStates, DescribeAndTellBusyStates) {
  EXPECT_EQ(description(GetParam().state), GetParam().description);
  EXPECT_EQ(isBusy(GetParam().state), GetParam().busy);
}

// The description doubles as each case's test name, so each one must be unique and a valid gtest
// name.
INSTANTIATE_TEST_SUITE_P(ModelStateTests, ModelStates,
                         testing::Values(StateCase{ModelState::unloading, "Unloading", true},
                                         StateCase{ModelState::unloaded, "Unloaded", false},
                                         StateCase{ModelState::loading, "Loading", true},
                                         StateCase{ModelState::loaded, "Loaded", false},
                                         StateCase{ModelState::prewarming, "Specializing", true},
                                         StateCase{ModelState::prewarmed, "Specialized", false},
                                         StateCase{ModelState::downloading, "Downloading", true},
                                         StateCase{ModelState::downloaded, "Downloaded", false}),
                         [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace morvane
