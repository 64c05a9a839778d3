// The text decoder model: dimensions from its description, one prediction, a decoding's filters,
// unloading, the debug dump, and language detection.
#include <gtest/gtest.h>

#include "DecoderTestSupport.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Core/Text/SuppressBlankFilter.h"
#include "Telvari/Core/Text/SuppressTokensFilter.h"
#include "Telvari/Core/Text/TimestampRulesFilter.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/LogCapture.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

using platform::ml::Half;
using testing::DecoderScript;
using testing::FakeWhisperTokenizer;
using testing::ScriptedShape;

// Default-built special token ids. The tests only need its start-of-transcript token to prime
// inputs and its end token for the sampler.
constexpr SpecialTokens kSpecial{};

// Runs call and expects a WhisperError of the given kind and message. Any other exception type is
// not caught here, so gtest's own handler reports it as a failure of the test.
template <class F>
void expectError(F&& call, WhisperError::Case kind, const std::string& message) {
  try {
    call();
    // Reached only when call returned normally. ADD_FAILURE records the failure without returning
    // early.
    ADD_FAILURE() << "no error: " << message;
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), kind);
    EXPECT_EQ(error.message(), message);
  }
}

class TextDecoderModel : public ::testing::Test {
 protected:
  // Replaces the model with a scripted one on each call, so a test may reload inside a loop.
  // shape_ is kept because input() builds its encoder output from it. script_ is shared with the
  // model, so the test can later read what the model was fed.
  void load(ScriptedShape shape, DecoderScript::Logits logits = {}) {
    shape_ = shape;
    script_ = std::make_shared<DecoderScript>(std::move(logits));
    decoder_.setModel(testing::scriptedDecoderModel(folder_, shape_, script_));
    decoder_.setTokenizer(std::make_shared<FakeWhisperTokenizer>());
  }
  // Packs the prepared buffers and an encoder output of the loaded shape into the one input type
  // that predictLogits accepts, in the order of that type's fields.
  TextDecoderMLMultiArrayInputType input(DecodingInputs& inputs) {
    return {inputs.inputIds(),
            inputs.cacheLength(),
            inputs.keyCache(),
            inputs.valueCache(),
            inputs.kvCacheUpdateMask(),
            testing::encoderOutput(shape_),
            inputs.decoderKeyPaddingMask()};
  }
  // Prepares inputs from a prefill holding only the start-of-transcript token. The downcast lets
  // tests reach the individual caches and masks.
  std::shared_ptr<DecodingInputs> prepared() {
    return std::dynamic_pointer_cast<DecodingInputs>(
        decoder_.prepareDecoderInputs(std::vector<std::int64_t>{kSpecial.startOfTranscriptToken}));
  }

  testsupport::TemporaryFolder folder_;
  ScriptedShape shape_;
  std::shared_ptr<DecoderScript> script_;
  TextDecoder decoder_;
};

TEST_F(TextDecoderModel, DimensionsComeFromTheDescription) {
  // Before any model is loaded, every dimension is an empty optional and word timestamps are off.
  EXPECT_FALSE(decoder_.logitsSize() || decoder_.kvCacheEmbedDim() ||
               decoder_.kvCacheMaxSequenceLength() || decoder_.windowSize() ||
               decoder_.embedSize());
  EXPECT_FALSE(decoder_.supportsWordTimestamps());
  load({.embedDim = 12, .sequenceLength = 224, .window = 1500, .width = 7});
  // Not part of the shape: the scripted model's description supplies this logits width.
  EXPECT_EQ(decoder_.logitsSize(), 51865);
  EXPECT_EQ(decoder_.kvCacheEmbedDim(), 12);
  EXPECT_EQ(decoder_.kvCacheMaxSequenceLength(), 224);
  EXPECT_EQ(decoder_.windowSize(), 1500);
  EXPECT_EQ(decoder_.embedSize(), 7);
  EXPECT_TRUE(decoder_.supportsWordTimestamps());
}

TEST_F(TextDecoderModel, PredictionReturnsLogitsAndTheStepsEntries) {
  for (bool alignment : {true, false}) {
    SCOPED_TRACE(alignment);
    load({.alignment = alignment});
    EXPECT_EQ(decoder_.supportsWordTimestamps(), alignment);
    auto inputs = prepared();
    // Cache length 3 is expected back in the step's cache entries, as +3 for keys and -3 for
    // values. This shows that the prediction used these inputs.
    inputs->cacheLength()->setValue(0, 3);
    const auto output = decoder_.predictLogits(input(*inputs));
    const auto& arrays = dynamic_cast<const TextDecoderMLMultiArrayOutputType&>(*output);
    ASSERT_TRUE(arrays.logits);
    EXPECT_EQ(arrays.logits->shape(), (std::vector<std::int64_t>{1, 1, 51865}));
    ASSERT_TRUE(arrays.cache);
    EXPECT_EQ(arrays.cache->keyCache->value(0), 3.0);
    EXPECT_EQ(arrays.cache->valueCache->value(0), -3.0);
    // Alignment weights come back only when the model has that output.
    EXPECT_EQ(bool(arrays.cache->alignmentWeights), alignment);
  }
}

TEST_F(TextDecoderModel, PredictionWithoutAModelAnswersNothing) {
  load({});
  auto inputs = prepared();
  // Unloading after preparing leaves valid inputs but no model. Prediction then answers with empty
  // output instead of throwing.
  decoder_.unloadModel();
  const auto output = decoder_.predictLogits(input(*inputs));
  const auto& arrays = dynamic_cast<const TextDecoderMLMultiArrayOutputType&>(*output);
  EXPECT_FALSE(arrays.logits);
  EXPECT_FALSE(arrays.cache);
  EXPECT_FALSE(decoder_.predictLogits(inputs->inputIds(), inputs->cacheLength(), inputs->keyCache(),
                                      inputs->valueCache(), inputs->kvCacheUpdateMask(), nullptr,
                                      inputs->decoderKeyPaddingMask()));
  // Any other input type is rejected before a model is needed.
  struct Other : TextDecoderInputType {};
  expectError([&] { decoder_.predictLogits(Other{}); }, WhisperError::Case::transcriptionFailed,
              "Input must be TextDecoderMLMultiArrayInputType");
}

TEST_F(TextDecoderModel, OutputWithoutCacheUpdatesIsAnError) {
  load({.without = {"value_cache_updates"}});
  auto inputs = prepared();
  expectError([&] { decoder_.predictLogits(input(*inputs)); },
              WhisperError::Case::decodingLogitsFailed, "Invalid model output");
}

TEST_F(TextDecoderModel, FiltersOfADecodingFollowTheOptions) {
  load({});
  decoder_.setIsModelMultilingual(true);
  class Configured : public LogitsFiltering {
    std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
        std::shared_ptr<platform::ml::MLMultiArray> logits,
        std::span<const std::int64_t>) const override {
      return logits;
    }
  };
  const auto configured = std::make_shared<Configured>();
  // One pass-through filter is configured on the decoder. createLogitsFilters puts configured
  // filters first and appends the built-in ones in a new list.
  decoder_.setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>>{configured});
  const FakeWhisperTokenizer tokenizer;

  DecodingOptions options{.maxInitialTimestamp = 1.0f,
                          .suppressBlank = true,
                          .suppressTokens = {220, -1, 50257, 60000, 13, 51864}};
  auto filters = decoder_.createLogitsFilters(options, /*prefilledIndex=*/0,
                                              /*initialPromptIndex=*/4, tokenizer);
  // Expected order is the configured filter, then blank suppression, token suppression and
  // timestamp rules. Of the suppressed ids, -1 and 60000 lie outside the 51865 logits, and 50257
  // and 51864 are not text ids, so 220 and 13 remain in their given order.
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[0], configured);
  // The blank rule acts where the tokens are the prompt: at the first sampled position.
  EXPECT_EQ(dynamic_cast<SuppressBlankFilter&>(*filters[1]).sampleBegin(), 4);
  // Only text ids inside the logits are kept.
  EXPECT_EQ(dynamic_cast<SuppressTokensFilter&>(*filters[2]).suppressTokens(),
            (std::vector<std::int64_t>{220, 13}));
  const auto& rules = dynamic_cast<TimestampRulesFilter&>(*filters[3]);
  EXPECT_EQ(rules.sampleBegin(), 4);
  // 1.0 s gives index 50, one index per 0.02 s. In the cases below, 0.05 s gives 2 with the
  // fraction dropped, while an absent, NaN or too large time gives no index.
  EXPECT_EQ(rules.maxInitialTimestampIndex(), 50);
  EXPECT_TRUE(rules.isModelMultilingual());
  // Creating filters leaves the decoder's own list at its single configured filter.
  ASSERT_EQ(decoder_.logitsFilters()->size(), 1u);

  struct Case {
    std::optional<float> maxInitialTimestamp;
    std::optional<std::int64_t> index;
  };
  for (const auto& c :
       {Case{0.05f, 2}, Case{std::nullopt, std::nullopt},
        Case{std::numeric_limits<float>::quiet_NaN(), std::nullopt}, Case{1e30f, std::nullopt}}) {
    options.maxInitialTimestamp = c.maxInitialTimestamp;
    filters = decoder_.createLogitsFilters(options, 0, 4, tokenizer);
    EXPECT_EQ(dynamic_cast<TimestampRulesFilter&>(*filters.back()).maxInitialTimestampIndex(),
              c.index);
  }
  // With timestamps off and the configured filters cleared, these options build no filter at all.
  options = DecodingOptions{.withoutTimestamps = true, .maxInitialTimestamp = 1.0f};
  decoder_.setLogitsFilters(std::nullopt);
  EXPECT_TRUE(decoder_.createLogitsFilters(options, 0, 4, tokenizer).empty());
}

TEST_F(TextDecoderModel, DebugDumpShowsTheFirstRowsThatExist) {
  struct Case {
    std::int64_t sequenceLength, prefillSize;
    std::size_t rows;
  };
  // Rows shown: with no prefill, four rows. Otherwise the prefill size is cut to the sequence
  // length, so a prefill of 300 shows 224 or 6 rows.
  for (const auto& c : {Case{224, 0, 4}, Case{224, 300, 224}, Case{6, 300, 6}}) {
    load({.sequenceLength = c.sequenceLength, .window = 1500});
    auto inputs = prepared();
    LogCapture capture(morvane::Logging::LogLevel::debug);
    decoder_.debugCaches(*inputs, 0, c.prefillSize);
    const auto lines = capture.lines();
    // Three lines besides the rows: the banner, the cache and token line, and one more line before
    // the first row.
    ASSERT_EQ(lines.size(), 3 + c.rows);
    EXPECT_EQ(lines[0], "--------------- DECODER INPUTS DEBUG ---------------");
    EXPECT_EQ(lines[1], "Cache Length:  0 Input Token:    0");
    EXPECT_EQ(lines[3], " 0.000000 |  0.000000 |  0.000000 |           1 |            0 | 0");
  }
}

// Language detection reads the start token at position 0 and picks among language tokens only.
class LanguageDetection : public TextDecoderModel {
 protected:
  // Detects with a greedy sampler at temperature 0 and default options, against an encoder output
  // of the loaded shape.
  DecodingResult detect(DecodingInputsType& inputs) {
    DecodingOptions options;
    GreedyTokenSampler sampler(Half(0.0f), kSpecial.endToken, options);
    return decoder_.detectLanguage(testing::encoderOutput(shape_), inputs, sampler, options,
                                   Half(0.0f));
  }
};

TEST_F(LanguageDetection, PicksTheLikeliestLanguageToken) {
  struct Case {
    std::int64_t winner;
    std::string language;
    std::string probabilityKey;
  };
  for (const auto& c :
       {Case{FakeWhisperTokenizer::de, "de", "de"}, Case{FakeWhisperTokenizer::xx, "en", "xx"}}) {
    SCOPED_TRACE(c.language);
    // A text token scores higher still, but is not selectable.
    load({}, [&](std::int32_t, std::int32_t, std::int64_t v) {
      return DecoderScript::scored(
          v, {{100, 20.0f}, {c.winner, 5.0f}, {FakeWhisperTokenizer::en, 5.0f - std::log(3.0f)}});
    });
    auto inputs = prepared();
    // Cloned before detection, so the mask can be compared with its state afterwards.
    const auto update = inputs->kvCacheUpdateMask()->clone();
    const auto result = detect(*inputs);
    EXPECT_EQ(result.language, c.language);
    ASSERT_EQ(result.languageProbs.size(), 1u);
    // Taking the two scored language tokens, e^5 / (e^5 + e^5 / 3) = 0.75. So the winner's
    // log-probability is ln 0.75, whatever token 100 scores.
    EXPECT_NEAR(result.languageProbs.at(c.probabilityKey), std::log(0.75f), 1e-3);
    EXPECT_TRUE(result.tokens.empty() && result.text.empty() && result.tokenLogProbs.empty());
    EXPECT_FALSE(result.fallback || result.cache);
    // One prediction at position 0; the caches and masks are not touched.
    const auto fed = script_->fed();
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0].inputId, kSpecial.startOfTranscriptToken);
    EXPECT_EQ(fed[0].cacheLength, 0);
    EXPECT_EQ(inputs->kvCacheUpdateMask()->value(0), update->value(0));
    EXPECT_EQ(inputs->keyCache()->value(0), 0.0);
  }
}

TEST_F(LanguageDetection, KeepsOneFilterUntilTheModelIsUnloaded) {
  load({});
  auto inputs = prepared();
  detect(*inputs);
  // Detection builds the language filter on first use, sized to the logits width.
  const auto first = decoder_.languageLogitsFilter();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->logitsDim(), 51865);
  detect(*inputs);
  EXPECT_EQ(decoder_.languageLogitsFilter(), first);
  // Unloading drops the filter. Without a model the logits width is unknown, so the next detection
  // fails before predicting.
  decoder_.unloadModel();
  EXPECT_FALSE(decoder_.languageLogitsFilter());
  expectError([&] { detect(*inputs); }, WhisperError::Case::modelsUnavailable,
              "Failed to read logits size from model");
  load({});
  detect(*inputs);
  // A reload builds a fresh filter instead of reusing the old one.
  EXPECT_NE(decoder_.languageLogitsFilter(), first);
}

}  // namespace
}  // namespace telvari
