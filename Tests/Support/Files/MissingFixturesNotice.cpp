// Linked into every test binary: when the shared fixtures folder is missing, each failing test
// says so, since that is then the likely cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

namespace {

class MissingFixturesNotice : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (test.result()->Failed())
      std::cout << "note: the test fixtures folder " << QUIBRANT_FIXTURES_DIR
                << " is missing; this failure may come from that (see README.md)" << std::endl;
  }
};

const bool registered = [] {
  if (!std::filesystem::is_directory(QUIBRANT_FIXTURES_DIR))
    ::testing::UnitTest::GetInstance()->listeners().Append(new MissingFixturesNotice);
  return true;
}();

}  // namespace
