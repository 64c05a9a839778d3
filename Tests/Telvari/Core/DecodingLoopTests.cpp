// The decoding loop over a scripted decoder model: what it feeds the model step by step, what it
// writes back, when it stops, and what it reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DecoderTestSupport.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

using platform::ml::Half;
using testing::DecoderScript;
using testing::FakeWhisperTokenizer;
using testing::ScriptedShape;

// Ids the expected token lists are built from; en comes from the fake tokenizer's table.
constexpr SpecialTokens kSpecial{};
constexpr std::int64_t sot = kSpecial.startOfTranscriptToken, eot = kSpecial.endToken,
                       en = FakeWhisperTokenizer::en, transcribe = kSpecial.transcribeToken,
                       notimestamps = kSpecial.noTimestampsToken, T = kSpecial.timeTokenBegin;

// A decoder over a scripted model, with the options the application decodes with.
class DecodingLoop : public ::testing::Test {
 protected:
  // Replaces script, model and tokenizer together. Multilingual is set, so every prompt is start,
  // English, transcribe, then either the no-timestamps or the first timestamp token: four tokens
  // at positions 0 to 3.
  void use(DecoderScript::Logits logits, ScriptedShape shape = {}) {
    shape_ = shape;
    script_ = std::make_shared<DecoderScript>(std::move(logits));
    decoder_.setModel(testing::scriptedDecoderModel(folder_, shape_, script_));
    decoder_.setTokenizer(std::make_shared<FakeWhisperTokenizer>());
    decoder_.setIsModelMultilingual(true);
  }
  // Prepared with only the start token, then prefilled from the options.
  std::shared_ptr<DecodingInputsType> inputs(const DecodingOptions& options) {
    return decoder_.prefillDecoderInputs(decoder_.prepareDecoderInputs(std::vector{sot}), &options);
  }
  // Without given inputs, a fresh set is prepared and held in prepared for the call; the sampler
  // takes its temperature from the options and stops at the end token.
  DecodingResult decode(DecodingOptions options, DecodingInputsType* given = nullptr,
                        const TranscriptionCallback& callback = {}) {
    auto prepared = given ? nullptr : inputs(options);
    GreedyTokenSampler sampler(Half(options.temperature), eot, options);
    return decoder_.decodeText(testing::encoderOutput(shape_), given ? *given : *prepared, sampler,
                               options, callback);
  }

  testsupport::TemporaryFolder folder_;
  ScriptedShape shape_;
  std::shared_ptr<DecoderScript> script_;
  TextDecoder decoder_;
};

DecodingOptions withoutTimestamps() {
  DecodingOptions options;
  options.withoutTimestamps = true;
  return options;
}

// The script's answers at lengths 0 to 2 fall on prompt steps and are dropped. Lengths 3, 4 and 5
// give 100, 101 and 102, and length 6 gives the end token. Seven steps are fed, each with the
// token chosen before it.
TEST_F(DecodingLoop, FeedsAndWritesTheCachesStepByStep) {
  use(DecoderScript::sequence({0, 0, 0, 100, 101, 102}));
  auto options = withoutTimestamps();
  auto decoderInputs = inputs(options);
  auto& inputs = dynamic_cast<DecodingInputs&>(*decoderInputs);
  const auto result = decode(options, &inputs);

  EXPECT_EQ(result.tokens,
            (std::vector<std::int64_t>{sot, en, transcribe, notimestamps, 100, 101, 102, eot}));
  const std::vector<std::int32_t> read{sot, en, transcribe, notimestamps, 100, 101, 102};
  const auto fed = script_->fed();
  ASSERT_EQ(fed.size(), read.size());
  for (std::size_t i = 0; i < fed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fed[i].inputId, read[i]);
    EXPECT_EQ(fed[i].cacheLength, static_cast<std::int32_t>(i));
    for (std::size_t p = 0; p < fed[i].updateMask.size(); ++p) {
      // At step i only position i is being written, and positions up to i are unmasked.
      EXPECT_EQ(fed[i].updateMask[p], p == i ? 1 : 0) << p;
      EXPECT_EQ(fed[i].paddingMask[p], p <= i ? 0.0f : -10000.0f) << p;
    }
    // Nothing is written at a position before the step that reads it.
    EXPECT_EQ(fed[i].keyAtPosition, 0.0f);
  }
  // Every step that went on stored its entries in its own column, its weights a row further.
  const auto S = shape_.sequenceLength, W = shape_.window;
  const auto& keys = *inputs.keyCache();
  const auto& values = *inputs.valueCache();
  const auto& alignment = *inputs.alignmentWeights();
  // Key row r of column i holds i + r / 100 and its value the negative, while alignment row i + 1
  // holds i + c / 1000, matching the script's formula for the six steps that went on.
  for (std::int64_t i = 0; i < 6; ++i) {
    for (std::int64_t r = 0; r < shape_.embedDim; ++r) {
      EXPECT_EQ(keys.value(r * S + i), float(Half(i + r / 100.0f))) << i << " " << r;
      EXPECT_EQ(values.value(r * S + i), float(Half(-(i + r / 100.0f)))) << i << " " << r;
    }
    for (std::int64_t c = 0; c < W; ++c)
      EXPECT_EQ(alignment.value((i + 1) * W + c), float(Half(i + c / 1000.0f)));
  }
  // The completing step writes nothing.
  EXPECT_EQ(keys.value(6), 0.0f);
  EXPECT_EQ(alignment.value(0), 0.0f);
  // Row 7 would belong to the seventh step, which completed and wrote no weights; row 0 is never
  // written.
  EXPECT_EQ(alignment.value(7 * W), 0.0f);
  ASSERT_TRUE(result.cache);
  // The result shares the inputs' arrays: the shared_ptrs themselves are compared.
  EXPECT_EQ(result.cache->keyCache, inputs.keyCache());
  EXPECT_EQ(result.cache->alignmentWeights, inputs.alignmentWeights());
  ASSERT_TRUE(result.timings);
  // Seven predictions were made, but only the six that went on updated the caches.
  EXPECT_EQ(result.timings->totalDecodingLoops, 7);
  EXPECT_EQ(result.timings->totalKVUpdateRuns, 6);
  EXPECT_LT(result.timings->firstTokenTime, std::numeric_limits<double>::max());
}

// After reset, the prompt is fed again from position 0, and position 1 is closed again in the
// padding mask although the first window had opened it.
TEST_F(DecodingLoop, ContinuesFromThePrefilledPositionOfTheInputs) {
  use(DecoderScript::sequence({0, 0, 0, 100, 101}));
  auto options = withoutTimestamps();
  auto decoderInputs = inputs(options);
  decode(options, decoderInputs.get());
  decoderInputs->reset(options.sampleLength);
  // A second window starts at position 0 again and overwrites the stale columns.
  const auto before = script_->fed().size();
  const auto result = decode(options, decoderInputs.get());
  EXPECT_EQ(result.tokens,
            (std::vector<std::int64_t>{sot, en, transcribe, notimestamps, 100, 101, eot}));
  const auto fed = script_->fed();
  EXPECT_EQ(fed[before].cacheLength, 0);
  EXPECT_EQ(fed[before].paddingMask[1], -10000.0f);
}

// Predictions at forced prompt steps are thrown away: they neither end the window nor count as
// the first sampled token.
TEST_F(DecodingLoop, JudgesOnlySampledPredictions) {
  struct Case {
    const char* name;
    std::vector<float> (*atPromptStep)(std::int64_t vocabulary);
  };
  const Case cases[] = {
      {"flat language posterior",
       [](std::int64_t v) { return std::vector<float>(static_cast<std::size_t>(v), 0.0f); }},
      {"end token",
       [](std::int64_t v) {
         return DecoderScript::scored(v, {{eot, 10.0f}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use([&](std::int32_t, std::int32_t position, std::int64_t v) {
      // Positions 0 to 2 are prompt steps whose predictions are dropped; position 3 is the first
      // sampled step and answers 100, and every later step answers the end token.
      if (position < 3) return c.atPromptStep(v);
      return DecoderScript::scored(v, {{position == 3 ? 100 : eot, 10.0f}});
    });
    DecodingOptions options;  // timestamps on: the prompt ends with <|0.00|>
    const auto result = decode(options);
    EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, T, 100, eot}));
    // Whatever fallback is reported, it must not be the first-token one.
    EXPECT_FALSE(result.fallback &&
                 result.fallback->fallbackReason == "firstTokenLogProbThreshold");
  }
}

// Prompt steps favour token 0. At position 3, tokens 100 and 101 both score 0 against a floor of
// -40, so the pick has log-probability about log(1/2) = -0.69, below -0.5. The window ends there
// with the end token appended, after three prompt steps and one sampled step.
TEST_F(DecodingLoop, FirstSampledTokenBelowItsThresholdEndsTheWindow) {
  // Two equally likely tokens: the pick has log-probability log(1/2).
  use([](std::int32_t, std::int32_t position, std::int64_t v) {
    return position < 3 ? DecoderScript::scored(v, {{0, 1.0f}})
                        : DecoderScript::scored(v, {{100, 0.0f}, {101, 0.0f}}, -40.0f);
  });
  auto options = withoutTimestamps();
  options.firstTokenLogProbThreshold = -0.5f;
  const auto result = decode(options);
  EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, notimestamps, eot}));
  ASSERT_TRUE(result.fallback);
  EXPECT_EQ(*result.fallback, (DecodingFallback{true, "firstTokenLogProbThreshold"}));
  EXPECT_EQ(script_->fed().size(), 4u);
}

TEST_F(DecodingLoop, PromptEndingInATimestampReadsThePredictedTimestampInstead) {
  use([](std::int32_t, std::int32_t position, std::int64_t v) {
    // The prediction at position 2, T + 25, replaces the prompt's closing T as the token fed at
    // position 3 and as the token in the result.
    const std::int64_t answers[] = {0, 0, T + 25, 100};
    return DecoderScript::scored(v, {{position < 4 ? answers[position] : eot, 10.0f}});
  });
  const auto result = decode(DecodingOptions{});
  EXPECT_EQ(script_->fed()[3].inputId, T + 25);
  EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, T + 25, 100, eot}));
}

// The loop never runs past the caches, whatever sample length a caller asks for.
TEST_F(DecodingLoop, StaysInsideCachesShorterThanTheSampleLength) {
  // With a sample length of 500, the caches decide: the steps fed number S - 1 for these lengths,
  // that is 1, 7 and 223. The result still ends with the end token, though the model never answers
  // it.
  for (std::int64_t length : {2, 8, 224}) {
    SCOPED_TRACE(length);
    ScriptedShape shape;
    shape.sequenceLength = length;
    use(
        [](std::int32_t, std::int32_t, std::int64_t v) {
          return DecoderScript::scored(v, {{100, 10.0f}});
        },
        shape);
    DecodingOptions options = withoutTimestamps();
    options.sampleLength = 500;
    auto decoderInputs = inputs(options);
    // Resetting with 500 stays within the masks, as the reset test shows for lengths past S.
    decoderInputs->reset(options.sampleLength);
    const auto result = decode(options, decoderInputs.get());
    const auto positions = std::min<std::int64_t>(length - 1, 223);
    EXPECT_EQ(script_->fed().size(), static_cast<std::size_t>(positions));
    EXPECT_EQ(result.tokens.back(), eot);
  }
}

TEST_F(DecodingLoop, SampleLengthBelowThePrefilledPositionDecodesNothing) {
  // No logits function is given, since no prediction is expected.
  use({});
  auto options = withoutTimestamps();
  auto decoderInputs = inputs(options);
  // A prefilled position of 5, already beyond the sample length 3, means no step runs; the result
  // is the prompt plus the end token.
  decoderInputs->cacheLength()->setValue(0, 5);
  options.sampleLength = 3;
  const auto result = decode(options, decoderInputs.get());
  EXPECT_TRUE(script_->fed().empty());
  EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, notimestamps, eot}));
}

// At position 3 the blank scores highest and the end token next, yet 100 is taken, so both are
// suppressed at the first sampled position; at position 4 the blank is accepted.
TEST_F(DecodingLoop, BlankStartIsSuppressedAtTheFirstSampledPosition) {
  use([](std::int32_t, std::int32_t position, std::int64_t v) {
    if (position == 3)
      return DecoderScript::scored(v,
                                   {{kSpecial.whitespaceToken, 10.0f}, {eot, 9.0f}, {100, 8.0f}});
    return DecoderScript::scored(v, {{position == 4 ? kSpecial.whitespaceToken : eot, 10.0f}});
  });
  auto options = withoutTimestamps();
  options.suppressBlank = true;
  const auto result = decode(options);
  // Later blanks are allowed.
  EXPECT_EQ(result.tokens, (std::vector<std::int64_t>{sot, en, transcribe, notimestamps, 100,
                                                      kSpecial.whitespaceToken, eot}));
}

// Returning false from the callback asks the loop to stop. In the first case the refusal comes
// only at reports with four tokens and must be ignored; in the second it comes after a sampled
// token and must cut the window.
TEST_F(DecodingLoop, CallbackStopsOnlyAfterTheFirstSampledToken) {
  struct Case {
    const char* name;
    bool stopAtPromptSteps;
    bool expectStopped;
  };
  for (const auto& c :
       {Case{"at prompt steps", true, false}, Case{"after sampling", false, true}}) {
    SCOPED_TRACE(c.name);
    // Reports may still be queued when the decoding returns: they hold what they use.
    const auto refused = std::make_shared<std::atomic<bool>>(false);
    // The reports run on a low-priority worker: position 10 waits (boundedly) for the refusal,
    // and the steps after it go slowly, so the stop arrives long before the budget ends.
    use([refused](std::int32_t, std::int32_t position, std::int64_t v) {
      // Position 10 waits up to 1000 × 5 ms for the refusal to arrive from the worker.
      for (int wait = 0; position == 10 && !*refused && wait < 1000; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (*refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return DecoderScript::scored(v, {{position < 40 ? 100 : eot, 10.0f}});
    });
    const auto callback = [refused, stopAtPromptSteps = c.stopAtPromptSteps](
                              const TranscriptionProgress& progress) -> std::optional<bool> {
      // A report holding just the four prompt tokens comes from a prompt step.
      const bool promptStep = progress.tokens.size() == 4;
      if (promptStep != stopAtPromptSteps) return true;
      *refused = true;
      return false;
    };
    const auto result = decode(withoutTimestamps(), nullptr, callback);
    // Unstopped, the model answers 100 at positions 3 to 39, which is 37 tokens after the four
    // prompt tokens, and the end token follows: 42 in all.
    const bool stopped = result.tokens.size() < 4 + 37 + 1;
    EXPECT_EQ(stopped, c.expectStopped) << result.tokens.size();
    EXPECT_TRUE(*refused);
  }
}

// Five steps go on, three prompt steps and two sampled ones, and each reports once. The last
// report holds the four prompt tokens plus 100 and 101, with special tokens left out of its text.
// The first report comes before any token was sampled, so its first-token time is still the
// maximum double.
TEST_F(DecodingLoop, ReportsProgressAfterEveryStepThatGoesOn) {
  use(DecoderScript::sequence({0, 0, 0, 100, 101}));
  // Held by the reports too, which may outlive a failed wait.
  struct Reports {
    std::mutex mutex;
    std::vector<TranscriptionProgress> list;
  };
  const auto shared = std::make_shared<Reports>();
  auto options = withoutTimestamps();
  options.skipSpecialTokens = true;
  decode(options, nullptr, [shared](const TranscriptionProgress& progress) -> std::optional<bool> {
    std::lock_guard lock(shared->mutex);
    shared->list.push_back(progress);
    return std::nullopt;
  });
  // The reports run on the decoder's worker; wait for the last one, boundedly.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->list.size() == 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(shared->mutex);
  const auto& reports = shared->list;
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.back().text, " w100 w101");
  EXPECT_EQ(reports.back().tokens.size(), 6u);
  EXPECT_EQ(reports.back().windowId, 0);
  EXPECT_FALSE(reports.back().temperature);
  EXPECT_EQ(reports.back().timings.totalKVUpdateRuns, 5);
  EXPECT_EQ(reports.front().timings.firstTokenTime, std::numeric_limits<double>::max());
}

// The prompt is start-of-previous, 7, 8, then start, German, transcribe and no-timestamps: seven
// tokens. The answer 0 at position 6 is the first sampled token, and the end token follows at 7.
// The result drops the previous text and begins at the start token.
TEST_F(DecodingLoop, ResultCutsThePreviousTextAndNamesLanguageAndTemperature) {
  // Only sets up the tokenizer and flags; each case swaps in its own script and model.
  use(DecoderScript::sequence({}));
  struct Case {
    const char* name;
    std::optional<std::string> language;
    float temperature;
    std::string expectedLanguage;
    float expectedTemperature;
  };
  const Case cases[] = {
      {"language from the prompt", std::nullopt, 0.0f, "de", 0.0f},
      {"language option wins", "ja", 0.2f, "ja", 0.2f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_ =
        std::make_shared<DecoderScript>([](std::int32_t, std::int32_t position, std::int64_t v) {
          return DecoderScript::scored(v, {{position < 7 ? 0 : eot, 10.0f}});
        });
    decoder_.setModel(testing::scriptedDecoderModel(folder_, shape_, script_));
    auto options = withoutTimestamps();
    options.language = "de";
    options.promptTokens = std::vector<std::int64_t>{7, 8};
    options.temperature = c.temperature;
    auto decoderInputs = inputs(options);
    // Changed after prefilling, so the prompt keeps German while the result follows the option
    // whenever one is given.
    options.language = c.language;
    const auto result = decode(options, decoderInputs.get());
    EXPECT_EQ(result.tokens.front(), sot);
    EXPECT_EQ(result.language, c.expectedLanguage);
    // Only the chosen language appears, with probability 0.
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{c.expectedLanguage, 0.0f}}));
    EXPECT_EQ(result.temperature, c.expectedTemperature);
    EXPECT_EQ(result.text,
              "<|startoftranscript|><|de|><|transcribe|><|notimestamps|> w0"
              "<|endoftext|>");
  }
}

TEST_F(DecodingLoop, FallbackVerdictFollowsTheOptions) {
  // Forty repetitions of one text token: highly compressible.
  use([](std::int32_t, std::int32_t position, std::int64_t v) {
    // Positions 3 to 42 answer 100: forty sampled tokens.
    return DecoderScript::scored(v, {{position < 43 ? 100 : eot, 10.0f}});
  });
  struct Case {
    const char* name;
    std::optional<float> noSpeechThreshold;
    std::optional<DecodingFallback> expected;
  };
  // The reported no-speech probability is 0, so a threshold of -0.1 is exceeded and silence comes
  // before compression; 0.6 is not exceeded, so compression decides.
  const Case cases[] = {
      {"repetitive text", 0.6f, DecodingFallback{true, "compressionRatioThreshold"}},
      {"silence rule first", -0.1f, DecodingFallback{false, "silence"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = withoutTimestamps();
    options.noSpeechThreshold = c.noSpeechThreshold;
    const auto result = decode(options);
    EXPECT_EQ(result.fallback, c.expected);
    EXPECT_GT(result.compressionRatio, 2.4f);
    EXPECT_EQ(result.noSpeechProb, 0.0f);
  }
}

// Checked in turn: inputs of another kind, a null encoder output, a negative start, an empty
// prompt, an unloaded model and then a missing tokenizer. The last runs with the model still
// unloaded, so the tokenizer is checked before any logits are decoded.
TEST_F(DecodingLoop, FailsClearly) {
  use({});
  auto options = withoutTimestamps();
  // Implements only what the interface requires, enough to reach the type check.
  class OtherInputs : public DecodingInputsType {
   public:
    std::vector<std::int64_t>& initialPrompt() override { return prompt_; }
    Array& inputIds() override { return ids_; }
    Array& cacheLength() override { return length_; }
    void reset(std::int64_t) override {}

   private:
    std::vector<std::int64_t> prompt_{sot};
    Array ids_ = std::make_shared<platform::ml::MLMultiArray>(
        std::vector<std::int64_t>{1}, platform::ml::MLMultiArrayDataType::int32);
    Array length_ = std::make_shared<platform::ml::MLMultiArray>(
        std::vector<std::int64_t>{1}, platform::ml::MLMultiArrayDataType::int32);
  } other;
  GreedyTokenSampler sampler(Half(0.0f), eot, options);
  // Runs call and expects exactly this error kind and message; returning without a throw is
  // recorded as a failure naming the message.
  const auto expect = [&](auto call, WhisperError::Case kind, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no error for " << message;
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.kind(), kind);
      EXPECT_EQ(error.message(), message);
    }
  };
  expect([&] { decoder_.decodeText(testing::encoderOutput(shape_), other, sampler, options, {}); },
         WhisperError::Case::prepareDecoderInputsFailed,
         "DecodingInputsType must be DecodingInputs");
  auto decoderInputs = inputs(options);
  expect([&] { decoder_.decodeText(nullptr, *decoderInputs, sampler, options, {}); },
         WhisperError::Case::prepareDecoderInputsFailed, "Input must be MLMultiArray");
  decoderInputs->cacheLength()->setValue(0, -2);
  expect([&] { decode(options, decoderInputs.get()); }, WhisperError::Case::decodingFailed,
         "Decoder inputs start at a negative position");
  decoderInputs->cacheLength()->setValue(0, 0);
  decoderInputs->initialPrompt().clear();
  expect([&] { decode(options, decoderInputs.get()); }, WhisperError::Case::decodingFailed,
         "Decoder inputs hold no prompt");
  decoderInputs->initialPrompt() = {sot};
  decoder_.unloadModel();
  expect([&] { decode(options, decoderInputs.get()); }, WhisperError::Case::decodingLogitsFailed,
         "Unable to decode logits");
  decoder_.setTokenizer(nullptr);
  expect([&] { decode(options, decoderInputs.get()); }, WhisperError::Case::tokenizerUnavailable,
         "Tokenizer is unavailable");
}

}  // namespace
}  // namespace telvari
