/*
 * Checks WhisperError: two errors are equal only when both their case and their message match,
 * errorDescription() and what() both give the message, and reading the description through either
 * of them writes it as an error log line. LogCapture collects the lines logged at the level it is
 * given while it lives.
 */
#include <gtest/gtest.h>

#include "Telvari/Utilities/LogCapture.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

TEST(WhisperErrorTest, EqualityComparesCaseAndMessage) {
  WhisperError a(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  WhisperError b(WhisperError::Case::tokenizerUnavailable, "Tokenizer is unavailable");
  // Same message with another case: equality needs both to match.
  WhisperError other(WhisperError::Case::modelsUnavailable, "Tokenizer is unavailable");
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == other);
  EXPECT_FALSE(a == WhisperError(WhisperError::Case::tokenizerUnavailable, "other"));
}

TEST(WhisperErrorTest, DescriptionIsTheMessage) {
  WhisperError error(WhisperError::Case::audioProcessingFailed,
                     "startIndex is outside the buffer size");
  EXPECT_EQ(error.errorDescription(), "startIndex is outside the buffer size");
  EXPECT_STREQ(error.what(), "startIndex is outside the buffer size");
}

TEST(WhisperErrorTest, EveryReadOfTheDescriptionLogsAnErrorLine) {
  WhisperError error(WhisperError::Case::decodingFailed, "Decoding failed");
  {
    // Captures error-level lines until the block ends, so both reads are recorded, one line each.
    LogCapture capture(morvane::Logging::LogLevel::error);
    error.errorDescription();
    error.what();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Decoding failed", "Decoding failed"}));
  }
  // At level none the read logs nothing that is captured.
  LogCapture silent(morvane::Logging::LogLevel::none);
  error.errorDescription();
  EXPECT_TRUE(silent.lines().empty());
}

}  // namespace
}  // namespace telvari
