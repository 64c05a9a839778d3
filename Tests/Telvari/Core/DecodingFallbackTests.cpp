/*
 * Checks the order in which DecodingFallback::verdict applies its rules, one table row per case. A
 * low first token wins over silence, and silence wins over bad text; after that come the
 * compression ratio and then the average log-probability. Values equal to the thresholds, NaN and
 * absent thresholds yield no verdict. The transcription state descriptions are checked separately.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "Telvari/Core/DecodingFallback.h"
#include "Telvari/Core/TranscriptionProgress.h"

namespace telvari {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct VerdictCase {
  const char* name;
  DecodingOptions options;
  bool firstTokenTooLow;
  float noSpeechProb;
  float compressionRatio;
  float avgLogProb;
  std::optional<DecodingFallback> expected;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodingFallbackTest : public testing::TestWithParam<VerdictCase> {};

// Each row gives all inputs at once, so the expected verdict shows which rule is tried first.
TEST_P(DecodingFallbackTest, FirstRuleThatFiresDecides) {
  const auto& c = GetParam();
  EXPECT_EQ(DecodingFallback::verdict(c.options, c.firstTokenTooLow, c.noSpeechProb,
                                      c.compressionRatio, c.avgLogProb),
            c.expected);
}

const DecodingOptions defaults;
// With every threshold absent, even extreme values yield nothing.
const DecodingOptions noThresholds{.compressionRatioThreshold = std::nullopt,
                                   .logProbThreshold = std::nullopt,
                                   .noSpeechThreshold = std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Rules, DecodingFallbackTest,
    testing::Values(VerdictCase{"LowFirstTokenWinsOverSilence", defaults, true, 0.9f, 5, -5,
                                DecodingFallback{true, "firstTokenLogProbThreshold"}},
                    VerdictCase{"SilenceWinsOverBadText", defaults, false, 0.9f, 5, -5,
                                DecodingFallback{false, "silence"}},
                    VerdictCase{"Compression", defaults, false, 0.1f, 2.5f, -5,
                                DecodingFallback{true, "compressionRatioThreshold"}},
                    VerdictCase{"LogProb", defaults, false, 0.1f, 1, -1.5f,
                                DecodingFallback{true, "logProbThreshold"}},
                    VerdictCase{"EqualToThresholdsFiresNothing", defaults, false, 0.6f, 2.4f, -1.0f,
                                std::nullopt},
                    VerdictCase{"NoThresholdsNoVerdict", noThresholds, false, 1, 100, -100,
                                std::nullopt},
                    VerdictCase{"NaNFiresNothing", defaults, false, nan, nan, nan, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each state maps to a fixed display string.
TEST(TranscriptionStateTest, Descriptions) {
  EXPECT_EQ(description(TranscriptionState::convertingAudio), "Converting Audio");
  EXPECT_EQ(description(TranscriptionState::transcribing), "Transcribing");
  EXPECT_EQ(description(TranscriptionState::finished), "Finished");
}

}  // namespace
}  // namespace telvari
