/*
 * Checks that an invalidConfiguration error reports its case, and that what() and
 * errorDescription() give the bare message, an empty one included.
 */
#include <gtest/gtest.h>

#include "MorvaneCore/MorvaneCoreError.h"

namespace morvane {
namespace {

TEST(MorvaneCoreErrorTests, DescriptionIsTheMessageWithoutPrefix) {
  auto error = MorvaneCoreError::invalidConfiguration("No model path");
  EXPECT_EQ(error.errorCase(), MorvaneCoreError::Case::invalidConfiguration);
  EXPECT_STREQ(error.what(), "No model path");
  EXPECT_EQ(MorvaneCoreError::invalidConfiguration("").errorDescription(), "");
}

}  // namespace
}  // namespace morvane
