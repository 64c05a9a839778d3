// The greedy sampler's picks and log-probabilities, and the placeholder beam-search sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "Telvari/Core/Text/BeamSearchTokenSampler.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

using platform::ml::Half;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The tolerance absorbs float16 rounding of the logits before the log-softmax is taken.
constexpr float kTolerance = 1e-3f;  // log-probabilities from float16 logits
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();
// Id 7 acts as the end token for every sampler built here.
constexpr std::int64_t kEnd = 7;

std::shared_ptr<MLMultiArray> logits(const std::vector<float>& values) {
  auto array = std::make_shared<MLMultiArray>(
      std::vector<std::int64_t>{1, 1, static_cast<std::int64_t>(values.size())},
      MLMultiArrayDataType::float16);
  auto halves = array->span<Half>();
  for (std::size_t i = 0; i < values.size(); ++i) halves[i] = Half(values[i]);
  return array;
}

// Only topK is changed from the default options, and the temperature is passed as Half.
GreedyTokenSampler sampler(float temperature, std::int64_t topK = 5) {
  DecodingOptions options;
  options.topK = topK;
  return GreedyTokenSampler(Half(temperature), kEnd, options);
}

// The reference log-softmax is computed in double at the given temperature. The sampler's reported
// log-probabilities are checked against it.
float logSoftmax(const std::vector<float>& values, std::size_t index, float temperature) {
  double sum = 0;
  for (float v : values) sum += std::exp(double(v) / temperature);
  return float(double(values[index]) / temperature - std::log(sum));
}

TEST(GreedyTokenSampler, PicksAndScoresTheLikeliestTokenAtTemperatureZero) {
  // Indices 1 and 3 tie at 3.0, and the greedy pick is 1, the first of the tie. Index 4 is
  // negative infinity.
  const std::vector<float> values{0.5f, 3.0f, -1.0f, 3.0f, kNegativeInfinity, 0.0f, 1.0f, 2.0f};
  // At temperature zero topK has no effect, even when it is negative, zero or larger than the
  // vocabulary.
  for (std::int64_t topK : {-3, 0, 1, 5, 100}) {
    auto greedy = sampler(0.0f, topK);
    // Update appends one token and one log-probability to the lists it is given, leaving the
    // earlier entries as they were.
    const auto result = greedy.update(std::vector<std::int64_t>{1, 2}, *logits(values),
                                      std::vector<float>{0.0f, -0.5f});
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{1, 2, 1}));
    ASSERT_EQ(result.logProbs.size(), 3u);
    EXPECT_EQ(result.logProbs[1], -0.5f);
    // At temperature zero the reported score is the plain log-softmax at temperature 1.
    EXPECT_NEAR(result.logProbs[2], logSoftmax(values, 1, 1.0f), kTolerance);
    EXPECT_FALSE(result.completed);
  }
}

TEST(GreedyTokenSampler, SamplesOnlyAmongTheTopK) {
  // The top three finite scores are at 1, 3 and 4. Index 2 is negative infinity and can never be
  // drawn.
  const std::vector<float> values{0.0f, 2.0f, kNegativeInfinity, 1.9f, 1.8f, -3.0f, 1.7f, 0.0f};
  struct Case {
    std::int64_t topK;
    std::set<std::int64_t> allowed;
  };
  for (const auto& c :
       {Case{1, {1}}, Case{3, {1, 3, 4}}, Case{0, {1}}, Case{50, {0, 1, 3, 4, 5, 6, 7}}}) {
    SCOPED_TRACE(c.topK);
    auto greedy = sampler(0.5f, c.topK);
    std::set<std::int64_t> seen;
    for (int draw = 0; draw < 300; ++draw) {
      const auto result = greedy.update({}, *logits(values), {});
      const auto token = result.tokens.back();
      seen.insert(token);
      EXPECT_TRUE(c.allowed.contains(token)) << token;
      // The reported log-probability is taken over the whole vocabulary at temperature 0.5, not
      // renormalized over the top K.
      EXPECT_NEAR(result.logProbs.back(), logSoftmax(values, token, 0.5f), kTolerance);
    }
    // Every candidate of the top three turns up among 300 draws.
    if (c.topK == 3) {
      // At temperature 0.5 the top three scale to 4.0, 3.8 and 3.6, so the least likely has about
      // a 0.27 chance per draw. Missing it in 300 draws is negligible.
      EXPECT_EQ(seen, c.allowed);
    }
  }
}

TEST(GreedyTokenSampler, NothingSelectableGivesTheFirstTokenAtNegativeInfinity) {
  // With every score at negative infinity, both temperatures fall back to token 0 with a
  // log-probability of negative infinity.
  const std::vector<float> none(6, kNegativeInfinity);
  for (float temperature : {0.0f, 0.7f}) {
    auto greedy = sampler(temperature);
    const auto result = greedy.update({}, *logits(none), {});
    EXPECT_EQ(result.tokens, std::vector<std::int64_t>{0});
    EXPECT_EQ(result.logProbs.back(), kNegativeInfinity);
  }
  // A suppressed token scores negative infinity and is never picked while another can be.
  auto greedy = sampler(1.0f, 3);
  for (int draw = 0; draw < 100; ++draw) {
    const auto result =
        greedy.update({}, *logits({kNegativeInfinity, 0.0f, kNegativeInfinity}), {});
    EXPECT_EQ(result.tokens.back(), 1);
    EXPECT_NEAR(result.logProbs.back(), 0.0f, kTolerance);
  }
}

TEST(GreedyTokenSampler, EndTokenCompletesAndFinalizeClosesTheList) {
  std::vector<float> values(10, 0.0f);
  // The end token scores 5 against 0 elsewhere, so the greedy pick is the end token and the step
  // reports completed.
  values[kEnd] = 5.0f;
  auto greedy = sampler(0.0f);
  EXPECT_TRUE(greedy.update({}, *logits(values), {}).completed);

  struct Case {
    std::vector<std::int64_t> tokens;
    std::vector<float> logProbs;
    std::vector<std::int64_t> expectedTokens;
    std::vector<float> expectedLogProbs;
  };
  // Finalize appends the end token with log-probability 0 unless it is already last, and it always
  // reports completed. An empty list becomes {kEnd}.
  const Case cases[] = {
      {{}, {}, {kEnd}, {0.0f}},
      {{1, 2}, {-1.0f, -2.0f}, {1, 2, kEnd}, {-1.0f, -2.0f, 0.0f}},
      {{1, kEnd}, {-1.0f, -0.5f}, {1, kEnd}, {-1.0f, -0.5f}},
  };
  for (const auto& c : cases) {
    const auto result = greedy.finalize(c.tokens, c.logProbs);
    EXPECT_EQ(result.tokens, c.expectedTokens);
    EXPECT_EQ(result.logProbs, c.expectedLogProbs);
    EXPECT_TRUE(result.completed);
  }
}

TEST(BeamSearchTokenSampler, OnlyHoldsItsSettings) {
  // Beam 5 with patience 1.0 is accepted, and maxCandidates reports the beam size. Patience 0.1
  // with the same beam throws, and the message carries both values.
  const BeamSearchTokenSampler beam(5, kEnd, 1.0f);
  EXPECT_EQ(beam.maxCandidates, 5);
  try {
    [[maybe_unused]] const BeamSearchTokenSampler refused(5, kEnd, 0.1f);
    ADD_FAILURE();
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.message(), "Invalid beam size 5 or patience 0.1");
  }
  BeamSearchTokenSampler sampler(2, kEnd, 1.0f);
  // This sampler only stores its settings: both update and finalize throw.
  EXPECT_THROW(sampler.update({}, *logits({0.0f}), {}), WhisperError);
  EXPECT_THROW(sampler.finalize({}, {}), WhisperError);
}

}  // namespace
}  // namespace telvari
