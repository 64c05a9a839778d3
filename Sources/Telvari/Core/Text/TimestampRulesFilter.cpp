/*
 * Applies the timestamp rules to one step's logits, changing the array it is given and returning
 * that same pointer. Once sampling has begun, the no-timestamps token is always suppressed. A lone
 * timestamp must be followed by another timestamp or a non-text token, and a pair must be followed
 * by text or a non-text token. No timestamp may fall below the last one sampled. Text is
 * suppressed when the timestamps together outweigh it. On multilingual models, sampleBegin decides
 * where sampling starts and waits for a task token.
 */
#include "Telvari/Core/Text/TimestampRulesFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Telvari/Core/Text/LogitsVector.h"

namespace telvari {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Whether the timestamps together are likelier than the likeliest text token. Comparing the
// log-sum-exp of the timestamp logits with the largest text logit is the same test as on
// log-probabilities: both sides differ from those by the same normaliser.
bool timestampsOutweighText(const LogitsVector& scores, std::int64_t timeTokenBegin) {
  // Reused per thread so each step avoids a fresh allocation, while concurrent decodings still get
  // separate buffers.
  thread_local std::vector<float> values;
  scores.read(values);
  // A timeTokenBegin past the vocabulary makes every id text, so maxTime stays at negative
  // infinity and the test answers false.
  const auto split = std::clamp<std::int64_t>(timeTokenBegin, 0, scores.size());
  float maxText = kNegativeInfinity;
  for (std::int64_t t = 0; t < split; ++t) maxText = std::max(maxText, values[t]);
  float maxTime = kNegativeInfinity;
  for (auto t = split; t < scores.size(); ++t) maxTime = std::max(maxTime, values[t]);
  // Every timestamp is already suppressed, or there are none; this also keeps log(0) out of the
  // sum.
  if (maxTime == kNegativeInfinity) return false;
  double sum = 0;
  // Subtracting maxTime keeps exp from overflowing, and suppressed entries add exp(-inf) = 0.
  for (auto t = split; t < scores.size(); ++t) sum += std::exp(double(values[t]) - maxTime);
  const double logSumExp = maxTime + std::log(sum);
  return logSumExp > maxText;
}

}  // namespace

TimestampRulesFilter::TimestampRulesFilter(const SpecialTokens& specialTokens,
                                           std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      maxInitialTimestampIndex_(maxInitialTimestampIndex),
      isModelMultilingual_(isModelMultilingual) {}

std::optional<std::int64_t> TimestampRulesFilter::sampleBegin(
    std::span<const std::int64_t> tokens) const {
  // Without task tokens, the fixed start from the constructor applies.
  if (!isModelMultilingual_) return sampleBegin_;
  const auto reach = std::min<std::size_t>(tokens.size(), 3);
  // Example: [startoftranscript, en, transcribe] finds the task token at p = 2, giving max(3,
  // sampleBegin_).
  for (std::size_t p = 0; p < reach; ++p) {
    if (tokens[p] == specialTokens_.transcribeToken || tokens[p] == specialTokens_.translateToken)
      return std::max<std::int64_t>(static_cast<std::int64_t>(p) + 1, sampleBegin_);
  }
  return std::nullopt;
}

std::shared_ptr<platform::ml::MLMultiArray> TimestampRulesFilter::filterLogits(
    std::shared_ptr<platform::ml::MLMultiArray> logits,
    std::span<const std::int64_t> withTokens) const {
  const auto n = static_cast<std::int64_t>(withTokens.size());
  const auto begin = sampleBegin(withTokens);
  // Nothing sampled yet, or no task token found on a multilingual model: the logits pass
  // untouched.
  if (!begin || n < *begin) return logits;
  const auto b = *begin;
  const auto T = specialTokens_.timeTokenBegin;
  LogitsVector scores(*logits);
  scores.suppress(specialTokens_.noTimestampsToken);

  if (n > b) {
    const bool lastWasTimestamp = withTokens[n - 1] >= T;
    // With only one sampled token, n - b is 1, so a first timestamp counts as a finished pair and
    // the next token must be text.
    const bool penultimateWasTimestamp = n - b < 2 || withTokens[n - 2] >= T;
    if (lastWasTimestamp) {
      if (penultimateWasTimestamp)
        scores.suppress(T, scores.size());
      else
        scores.suppress(0, specialTokens_.endToken);
    }
    const auto sampled = withTokens.subspan(static_cast<std::size_t>(b));
    const auto lastTimestamp =
        std::find_if(sampled.rbegin(), sampled.rend(), [&](std::int64_t t) { return t >= T; });
    if (lastTimestamp != sampled.rend()) {
      // A timestamp that closes a segment may repeat the one before it; the next may not.
      const auto bound =
          lastWasTimestamp && !penultimateWasTimestamp ? *lastTimestamp : *lastTimestamp + 1;
      // Example: a lone last timestamp at T + 20 suppresses T through T + 19, so the closing
      // timestamp may equal it; after a pair, T + 20 is suppressed too.
      scores.suppress(T, bound);
    }
  }

  // Runs after the pair rules, so timestamps suppressed above no longer add to the sum.
  if (timestampsOutweighText(scores, T)) scores.suppress(0, T);
  return logits;
}

}  // namespace telvari
