// The four logits filters on small logits vectors with the real special ids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Telvari/Core/Text/LanguageLogitsFilter.h"
#include "Telvari/Core/Text/SuppressBlankFilter.h"
#include "Telvari/Core/Text/SuppressTokensFilter.h"
#include "Telvari/Core/Text/TimestampRulesFilter.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

using platform::ml::Half;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Every special id below is read from a default-built SpecialTokens, so the expectations follow
// its defaults rather than hand-written numbers.
constexpr SpecialTokens kSpecial{};
constexpr std::int64_t sot = kSpecial.startOfTranscriptToken, eot = kSpecial.endToken,
                       en = kSpecial.englishToken, transcribe = kSpecial.transcribeToken,
                       T = kSpecial.timeTokenBegin;
// The vocabulary size is the default logits length, an id one past the last valid index in the
// suppress list, and the end of range(T, kVocabulary), which covers every timestamp id.
constexpr std::int64_t kVocabulary = 51865;

// Builds float16 logits of shape [1, 1, size] with every score equal to value, the only shape the
// filters accept.
std::shared_ptr<MLMultiArray> logits(float value = 0.0f, std::int64_t size = kVocabulary) {
  auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, size},
                                              MLMultiArrayDataType::float16);
  for (auto& v : array->span<Half>()) v = Half(value);
  return array;
}

// The ids whose scores are negative infinity.
std::vector<std::int64_t> suppressed(const MLMultiArray& array) {
  // Indexes are visited in ascending order, so the result is already sorted and compares directly
  // with sorted expectations.
  std::vector<std::int64_t> ids;
  const auto values = array.span<Half>();
  for (std::size_t t = 0; t < values.size(); ++t)
    if (std::isinf(float(values[t])) && float(values[t]) < 0) ids.push_back(std::int64_t(t));
  return ids;
}

// Half-open: range(3, 6) gives {3, 4, 5}, and range(x, x) is empty.
std::vector<std::int64_t> range(std::int64_t begin, std::int64_t end) {
  std::vector<std::int64_t> ids;
  for (auto t = begin; t < end; ++t) ids.push_back(t);
  return ids;
}

// Sorts after concatenating so the result matches the ascending order of suppressed(); duplicates
// would be kept, so the joined ranges must not overlap.
std::vector<std::int64_t> join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

TEST(SuppressTokensFilter, SuppressesItsIdsAtEveryStepAndIgnoresOthers) {
  // The list holds a duplicate 5, a negative id, the id one past the vocabulary and 2^40. Only 5
  // and 220 end up suppressed, so out-of-range ids are skipped without throwing.
  const SuppressTokensFilter filter({5, 220, 5, -1, kVocabulary, std::int64_t{1} << 40});
  // Token counts of 0, 3 and 100 show the filter does not depend on how far decoding has got.
  for (std::size_t n : {0, 3, 100}) {
    auto scores = logits();
    const std::vector<std::int64_t> tokens(n, 7);
    filter.filterLogits(scores, tokens);
    EXPECT_EQ(suppressed(*scores), (std::vector<std::int64_t>{5, 220}));
  }
}

TEST(SuppressBlankFilter, ActsOnlyAtItsSampleBegin) {
  // With sampleBegin 4, counts 3 and 5 sit on either side of the boundary, and only exactly 4
  // tokens suppresses 220 and the end token.
  const SuppressBlankFilter filter(kSpecial, /*sampleBegin=*/4);
  for (std::size_t n : {0, 3, 4, 5}) {
    auto scores = logits();
    filter.filterLogits(scores, std::vector<std::int64_t>(n, 1));
    const auto expected =
        n == 4 ? std::vector<std::int64_t>{220, eot} : std::vector<std::int64_t>{};
    EXPECT_EQ(suppressed(*scores), expected) << n;
  }
}

TEST(LanguageLogitsFilter, LeavesOnlyLanguageTokens) {
  struct Case {
    std::unordered_set<std::int64_t> languages;
    std::int64_t sampleBegin;
    std::size_t tokens;
    std::vector<std::int64_t> expected;
  };
  // With logitsDim 8, languages {2, 5} leave those two open and suppress the other six. An empty
  // set suppresses all eight. sampleBegin 2 with one token leaves the scores alone, while
  // sampleBegin 0 or 1 with one token acts. Id 40 lies beyond the eight scores and is ignored.
  const Case cases[] = {
      {{2, 5}, 0, 1, {0, 1, 3, 4, 6, 7}},
      {{}, 0, 1, range(0, 8)},
      {{2, 5}, 2, 1, {}},
      {{2, 5, 40}, 1, 1, {0, 1, 3, 4, 6, 7}},
  };
  for (const auto& c : cases) {
    const LanguageLogitsFilter filter(c.languages, /*logitsDim=*/8, c.sampleBegin);
    auto scores = logits(0.0f, 8);
    filter.filterLogits(scores, std::vector<std::int64_t>(c.tokens, sot));
    EXPECT_EQ(suppressed(*scores), c.expected);
  }
  // Returns the complement of the language ids within [0, 4), in ascending order.
  EXPECT_EQ(LanguageLogitsFilter::getNonLanguageTokenIndexes(4, {1, 3}),
            (std::vector<std::int64_t>{0, 2}));
}

TEST(TimestampRulesFilter, KeepsTimestampsWellFormed) {
  struct Case {
    const char* name;
    bool multilingual;
    std::int64_t sampleBegin;
    std::vector<std::int64_t> tokens;
    std::vector<std::int64_t> expected;
  };
  // The no-timestamps token is suppressed in every case where the rules apply.
  const auto noTimestamps = std::vector<std::int64_t>{kSpecial.noTimestampsToken};
  // In the multilingual case the prompt sot, en, transcribe puts the task token third. With the
  // task token fourth, nothing is suppressed. With sot, 10, T+7, text followed by a timestamp
  // suppresses every id below the end token and the timestamps below T+7, leaving T+7 itself open.
  // With sot, T+3, 10, only timestamps after T+3 stay open.
  const Case cases[] = {
      {"multilingual prompt: rules from after the task token",
       true,
       1,
       {sot, en, transcribe},
       noTimestamps},
      {"no task token among the first three: no rules", true, 1, {sot, en, 5, transcribe}, {}},
      {"empty list: no rules", true, 0, {}, {}},
      {"shorter than the sample begin: no rules", false, 4, {sot, 1, 2}, {}},
      {"English-only at its sample begin", false, 2, {sot, T}, noTimestamps},
      {"text then timestamp: text below the end token goes, the timestamp may repeat",
       false,
       1,
       {sot, 10, T + 7},
       join(join(range(0, eot), range(T, T + 7)), noTimestamps)},
      {"two timestamps: no further timestamp",
       false,
       1,
       {sot, T + 3, T + 9},
       join(range(T, kVocabulary), noTimestamps)},
      {"one sampled timestamp: no further timestamp",
       false,
       1,
       {sot, T + 3},
       join(range(T, kVocabulary), noTimestamps)},
      {"timestamp then text: later timestamps only",
       false,
       1,
       {sot, T + 3, 10},
       join(range(T, T + 4), noTimestamps)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument chooses the multilingual prompt layout, which decides where the rules
    // start.
    const TimestampRulesFilter filter(kSpecial, c.sampleBegin, std::nullopt, c.multilingual);
    auto scores = logits();
    // Text clearly likelier than all timestamps together, so the probability rule stays out.
    scores->span<Half>()[10] = Half(20.0f);
    scores->span<Half>()[eot] = Half(20.0f);
    filter.filterLogits(scores, c.tokens);
    EXPECT_EQ(suppressed(*scores), c.expected);
  }
}

TEST(TimestampRulesFilter, ForcesATimestampWhenTimestampsOutweighText) {
  struct Case {
    const char* name;
    float bestText;
    bool forced;
  };
  // 1501 timestamps at 0 sum to 1501: log 1501 ≈ 7.314.
  const Case cases[] = {
      {"timestamps likelier", 7.0f, true},
      {"text likelier", 7.5f, false},
      {"equal: no text suppressed", float(Half(std::log(1501.0f))), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TimestampRulesFilter filter(kSpecial, 1, std::nullopt, false);
    // Every score starts at -1000, so only token 10 and the timestamps set below contribute to
    // either side of the comparison.
    auto scores = logits(-1000.0f);
    auto values = scores->span<Half>();
    // All 1501 timestamp ids are set to 0, so their log-sum-exp is log 1501.
    for (auto t = T; t < kVocabulary; ++t) values[t] = Half(0.0f);
    values[10] = Half(c.bestText);
    // In the equal case a single timestamp carries bestText, which was rounded through Half, so
    // both sides compare equal exactly after float16 storage.
    if (std::string(c.name).starts_with("equal")) {
      // Make the timestamps' log-sum-exp exactly the text score.
      for (auto t = T; t < kVocabulary; ++t) values[t] = Half(-1000.0f);
      values[T] = Half(c.bestText);
    }
    filter.filterLogits(scores, std::vector<std::int64_t>{sot});
    const auto ids = suppressed(*scores);
    // A forced timestamp means text is suppressed, so token 10 appears once among the
    // negative-infinity ids or not at all.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 10), c.forced ? 1 : 0);
  }
}

// A rank-1 float16 array and a [1, 1, 8] float32 array are both refused with decodingLogitsFailed.
TEST(LogitsFilters, RefuseLogitsOfAnotherShape) {
  const SuppressTokensFilter filter({1});
  auto flat =
      std::make_shared<MLMultiArray>(std::vector<std::int64_t>{8}, MLMultiArrayDataType::float16);
  auto wide = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 8},
                                             MLMultiArrayDataType::float32);
  for (const auto& array : {flat, wide}) {
    try {
      filter.filterLogits(array, {});
      // This is reached only if filterLogits returned without throwing.
      ADD_FAILURE();
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.kind(), WhisperError::Case::decodingLogitsFailed);
    }
  }
}

}  // namespace
}  // namespace telvari
