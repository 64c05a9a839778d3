/*
 * Picks the next token from one decoding step's float16 logits. The logits are read into float
 * scratch space, divided by the temperature and softmaxed. At temperature 0 the argmax is
 * returned; otherwise a weighted draw is made among the topK likeliest tokens. update appends the
 * pick to copies of the running tokens and log-probabilities and marks the decoding complete on
 * eotToken; finalize closes a sequence with eotToken. The scratch and candidate buffers are reused
 * across calls, so one sampler must not be shared by concurrent decodings.
 */
#include "Telvari/Core/Text/GreedyTokenSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "Platform/ML/Kernels/VectorMath.h"
#include "Telvari/Core/Text/LogitsVector.h"

namespace telvari {

namespace {

constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// Largest value and the first index holding it.
std::pair<std::int64_t, float> argmax(const std::vector<float>& values) {
  // A strict comparison keeps the first index on ties; if no value beats negative infinity, index
  // 0 is returned with negative infinity.
  std::int64_t index = 0;
  float best = kNegativeInfinity;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] > best) {
      best = values[i];
      index = static_cast<std::int64_t>(i);
    }
  }
  return {index, best};
}

float logOf(float probability) {
  // A zero probability maps to negative infinity explicitly rather than through log(0).
  return probability > 0 ? std::log(probability) : kNegativeInfinity;
}

}  // namespace

GreedyTokenSampler::GreedyTokenSampler(platform::ml::Half temperature, std::int64_t eotToken,
                                       DecodingOptions decodingOptions)
    : temperature(temperature), eotToken(eotToken), decodingOptions(std::move(decodingOptions)) {}

GreedyTokenSampler::Pick GreedyTokenSampler::sample(const platform::ml::MLMultiArray& logits) {
  LogitsVector::read(logits, scratch_);
  auto& scores = scratch_;
  // An empty vocabulary yields token 0 with negative infinity rather than indexing an empty
  // vector.
  if (scores.empty()) return {0, kNegativeInfinity};
  const float t = temperature;
  // A NaN score (an overflowed model) can be no one's pick.
  for (auto& s : scores) {
    if (t != 0.0f) s /= t;
    if (std::isnan(s)) s = kNegativeInfinity;
  }
  const auto [best, maximum] = argmax(scores);
  // Nothing selectable: the first token, which is as impossible as every other.
  if (maximum == kNegativeInfinity) return {0, kNegativeInfinity};
  // Only positive infinity reaches here. The infinite scores become 0 and all others negative
  // infinity, so softmax splits the probability evenly among them instead of producing NaN from
  // infinity minus infinity.
  if (std::isinf(maximum)) {
    for (auto& s : scores) s = s == maximum ? 0.0f : kNegativeInfinity;
  }
  auto& probabilities = scores;
  platform::ml::kernels::softmaxRow(probabilities.data(), probabilities.size());
  // Greedy path: best was found before softmax, which preserves order, so it is also the most
  // probable token.
  if (t == 0.0f) return {best, logOf(probabilities[best])};

  const auto vocabulary = static_cast<std::int64_t>(probabilities.size());
  // topK is clamped to [1, vocabulary]; for example, topK 0 with a vocabulary of 51865 becomes 1,
  // and topK 100000 becomes 51865.
  const auto k = std::clamp<std::int64_t>(decodingOptions.topK, 1, vocabulary);
  candidates_.resize(probabilities.size());
  std::iota(candidates_.begin(), candidates_.end(), 0);
  // Only the first k slots are sorted, by descending probability with the lower id first on ties,
  // so the draw is reproducible apart from the random number.
  std::partial_sort(candidates_.begin(), candidates_.begin() + k, candidates_.end(),
                    [&](std::int32_t a, std::int32_t b) {
                      return probabilities[a] > probabilities[b] ||
                             (probabilities[a] == probabilities[b] && a < b);
                    });
  // The vectorised softmax leaves suppressed tokens a vanishing weight; they get none.
  const auto stride = logits.strides()[2];
  const auto weight = [&](std::int32_t token) {
    // Reads the untouched raw logit, not the tempered score, to see whether a filter set it to
    // negative infinity.
    return logits.value(token * stride) == -std::numeric_limits<double>::infinity()
               ? 0.0
               : double(probabilities[token]);
  };
  double total = 0;
  for (std::int64_t i = 0; i < k; ++i) total += weight(candidates_[i]);
  std::int64_t position = 0;
  // A zero or non-finite total keeps position 0, the most probable candidate.
  if (total > 0 && std::isfinite(total)) {
    const double r = std::uniform_real_distribution<double>(0.0, total)(random_);
    double running = 0;
    // Cumulative walk: with weights 0.5, 0.3, 0.2 and r = 0.6, running reaches 0.5 and then 0.8 >
    // 0.6, so position 1 is chosen.
    for (std::int64_t i = 0; i < k; ++i) {
      running += weight(candidates_[i]);
      if (running > r) {
        position = i;
        break;
      }
    }
  }
  const auto token = candidates_[position];
  // A suppressed token that still got picked, for example through position 0 with zero total,
  // reports negative infinity.
  return {token, weight(token) > 0 ? logOf(probabilities[token]) : kNegativeInfinity};
}

SamplingResult GreedyTokenSampler::update(std::span<const std::int64_t> tokens,
                                          const platform::ml::MLMultiArray& logits,
                                          std::span<const float> logProbs) {
  const auto pick = sample(logits);
  // The inputs are copied, not extended in place, so the caller's spans stay unchanged.
  SamplingResult result{{tokens.begin(), tokens.end()}, {logProbs.begin(), logProbs.end()}, false};
  result.tokens.push_back(pick.token);
  result.logProbs.push_back(pick.logprob);
  result.completed = pick.token == eotToken;
  return result;
}

SamplingResult GreedyTokenSampler::finalize(std::span<const std::int64_t> tokens,
                                            std::span<const float> logProbs) {
  SamplingResult result{{tokens.begin(), tokens.end()}, {logProbs.begin(), logProbs.end()}, true};
  // An empty sequence also gets eotToken, so every finalized result ends with it.
  if (result.tokens.empty() || result.tokens.back() != eotToken) {
    result.tokens.push_back(eotToken);
    result.logProbs.push_back(0.0f);
  }
  return result;
}

}  // namespace telvari
