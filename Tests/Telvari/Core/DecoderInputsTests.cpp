// Preparing, prefilling and resetting a decoding's inputs, and the cache and alignment copies.
#include <gtest/gtest.h>

#include "DecoderTestSupport.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {
namespace {

using platform::ml::Half;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::FakeWhisperTokenizer;
using testing::ScriptedShape;

// Default-constructed special ids; the fake tokenizer also keeps a default SpecialTokens, so the
// expected ids match the ones it reports.
constexpr SpecialTokens kSpecial{};

// Each test gets a decoder over a scripted model that answers with the default logits, plus the
// fake tokenizer; the small shape keeps every mask and cache short enough to compare element by
// element.
class DecoderInputs : public ::testing::Test {
 protected:
  // folder_ and shape_ are declared before decoder_, so both exist when the constructor body
  // builds the model from them.
  DecoderInputs() {
    decoder_.setModel(
        testing::scriptedDecoderModel(folder_, shape_, std::make_shared<testing::DecoderScript>()));
    decoder_.setTokenizer(std::make_shared<FakeWhisperTokenizer>());
  }
  // Keeps the prepared inputs in inputs_ so the returned reference stays valid until the next call
  // replaces them; the reference cast throws std::bad_cast if the decoder hands back another
  // DecodingInputsType.
  DecodingInputs& prepared() {
    inputs_ =
        decoder_.prepareDecoderInputs(std::vector<std::int64_t>{kSpecial.startOfTranscriptToken});
    return dynamic_cast<DecodingInputs&>(*inputs_);
  }
  // Multilingual must be set before prefilling, since it decides whether language and task tokens
  // go in; options may be null.
  std::vector<std::int64_t> prefilled(bool multilingual, const DecodingOptions* options) {
    decoder_.setIsModelMultilingual(multilingual);
    prepared();
    return decoder_.prefillDecoderInputs(inputs_, options)->initialPrompt();
  }

  testsupport::TemporaryFolder folder_;
  // With E=3, S=5 and W=4, the caches are [1, 3, 1, 5], the masks hold 5 positions and the
  // alignment weights are 5 rows of 4.
  ScriptedShape shape_{.embedDim = 3, .sequenceLength = 5, .window = 4};
  TextDecoder decoder_;
  std::shared_ptr<DecodingInputsType> inputs_;
};

// Reads count() elements through value(i) as floats, so half and int arrays compare as plain
// number lists.
std::vector<float> valuesOf(const MLMultiArray& array) {
  std::vector<float> values;
  for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(float(array.value(i)));
  return values;
}

// Preparing writes no prompt token: input id and cache length stay 0 while the prompt keeps the
// start token. Only position 0 is open in both masks, and closed positions pad with -10000.
TEST_F(DecoderInputs, PreparedInputsOpenOnlyPositionZero) {
  auto& inputs = prepared();
  EXPECT_EQ(inputs.initialPrompt(), std::vector<std::int64_t>{kSpecial.startOfTranscriptToken});
  EXPECT_EQ(inputs.keyCache()->shape(), (std::vector<std::int64_t>{1, 3, 1, 5}));
  EXPECT_EQ(inputs.valueCache()->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(inputs.alignmentWeights()->shape(), (std::vector<std::int64_t>{5, 4}));
  EXPECT_EQ(valuesOf(*inputs.kvCacheUpdateMask()), (std::vector<float>{1, 0, 0, 0, 0}));
  EXPECT_EQ(valuesOf(*inputs.decoderKeyPaddingMask()),
            (std::vector<float>{0, -10000, -10000, -10000, -10000}));
  // Points at the shared_ptr members themselves, hence the double dereference.
  for (const auto* array : {&inputs.keyCache(), &inputs.valueCache(), &inputs.alignmentWeights()}) {
    const auto values = valuesOf(**array);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0; }));
  }
  EXPECT_EQ(inputs.inputIds()->value(0), 0);
  EXPECT_EQ(inputs.cacheLength()->value(0), 0);
}

// Removing a feature from the model description leaves the decoder without that dimension.
// Preparing must then throw prepareDecoderInputsFailed with a message naming it; reaching
// ADD_FAILURE means nothing was thrown.
TEST_F(DecoderInputs, PreparingNeedsEveryDimension) {
  struct Case {
    std::vector<std::string> without;
    const char* message;
  };
  const Case cases[] = {
      {{"key_cache"}, "Unable to determine kvCacheEmbedDim"},
      {{"encoder_output_embeds"}, "Unable to determine encoderOutputDim"},
  };
  for (const auto& c : cases) {
    // A copy, so the fixture's shape stays whole for the next case.
    auto shape = shape_;
    shape.without = c.without;
    decoder_.setModel(
        testing::scriptedDecoderModel(folder_, shape, std::make_shared<testing::DecoderScript>()));
    try {
      decoder_.prepareDecoderInputs(std::vector<std::int64_t>{1});
      ADD_FAILURE() << c.message;
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.kind(), WhisperError::Case::prepareDecoderInputsFailed);
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

// The cases trace how reset bounds the closed span. With 3, positions 1 and 2 are closed and
// positions 3 and 4 keep their stale open values; with 224, the span stops at S = 5; with 1 or -4,
// nothing past position 0 changes. Reset returns the cache length to 0 but leaves cache contents
// alone.
TEST_F(DecoderInputs, ResetReopensPositionZeroWithinTheMasks) {
  struct Case {
    std::int64_t maxTokenContext;
    std::vector<float> update, padding;
  };
  // Each case starts from masks open everywhere; stale values show what was left alone.
  const Case cases[] = {
      {1, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}},
      {3, {1, 0, 0, 1, 1}, {0, -10000, -10000, 0, 0}},
      {5, {1, 0, 0, 0, 0}, {0, -10000, -10000, -10000, -10000}},
      {224, {1, 0, 0, 0, 0}, {0, -10000, -10000, -10000, -10000}},
      {-4, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxTokenContext);
    auto& inputs = prepared();
    // Opening every position first makes any position that reset skips show up as a stale 1 and 0.
    for (std::int64_t i = 0; i < 5; ++i) {
      inputs.kvCacheUpdateMask()->setValue(i, 1);
      inputs.decoderKeyPaddingMask()->setValue(i, 0);
    }
    // A stale length and a marked key entry show which state reset touches.
    inputs.cacheLength()->setValue(0, 4);
    inputs.keyCache()->setValue(2, 7);
    inputs.reset(c.maxTokenContext);
    EXPECT_EQ(valuesOf(*inputs.kvCacheUpdateMask()), c.update);
    EXPECT_EQ(valuesOf(*inputs.decoderKeyPaddingMask()), c.padding);
    EXPECT_EQ(inputs.cacheLength()->value(0), 0);
    EXPECT_EQ(inputs.keyCache()->value(2), 7);
  }
}

// Prompts and prefixes are cut to their last ids before special ids are dropped. In prompt 1..150,
// index 60 becomes the end token and index 149 a timestamp. The last 111 are indices 39..149,
// holding 40..60, the end token, 62..149 and the timestamp; dropping the two special ones leaves
// 109 ids. The prefix 1000..1119 ends in a no-speech token and keeps indices 8..119, which leaves
// 1008..1118.
TEST_F(DecoderInputs, PrefillBuildsThePromptFromTheOptions) {
  const auto ids = [](std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
  };
  const auto sot = kSpecial.startOfTranscriptToken;
  struct Case {
    const char* name;
    bool multilingual;
    DecodingOptions options;
    std::vector<std::int64_t> expected;
  };
  auto manyPrompt = ids(1, 150);
  manyPrompt[60] = kSpecial.endToken;
  manyPrompt[149] = kSpecial.timeTokenBegin + 3;
  std::vector<std::int64_t> promptPart{kSpecial.startOfPreviousToken};
  for (std::int64_t id = 40; id <= 149; ++id)
    if (id != 61) promptPart.push_back(id);
  auto prefix = ids(1000, 120);
  prefix[119] = kSpecial.noSpeechToken;
  auto prefixPart = ids(1008, 111);

  // Multilingual prompts take language, task and, with timestamps on, the first timestamp token.
  // An English-only model without timestamps gets only the no-timestamps token. An unknown
  // language code falls back to English and transcribe.
  std::vector<Case> cases = {
      {"multilingual translation to German",
       true,
       DecodingOptions{.task = DecodingTask::translate, .language = "de"},
       {sot, FakeWhisperTokenizer::de, kSpecial.translateToken, kSpecial.timeTokenBegin}},
      {"English-only without timestamps",
       false,
       DecodingOptions{.withoutTimestamps = true},
       {sot, kSpecial.noTimestampsToken}},
      {"unknown language",
       true,
       DecodingOptions{.language = "qq"},
       {sot, kSpecial.englishToken, kSpecial.transcribeToken, kSpecial.timeTokenBegin}},
  };
  {
    // Prompt ids go before the start-of-transcript token; prefix ids go after the timestamp token.
    Case c{"last 111 prompt ids without special ones", false, {}, promptPart};
    c.options.promptTokens = manyPrompt;
    c.expected.insert(c.expected.end(), {sot, kSpecial.timeTokenBegin});
    cases.push_back(c);
  }
  {
    Case c{"last 112 prefix ids without special ones", false, {}, {sot, kSpecial.timeTokenBegin}};
    c.options.prefixTokens = prefix;
    c.expected.insert(c.expected.end(), prefixPart.begin(), prefixPart.end());
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefilled(c.multilingual, &c.options), c.expected);
  }
  // Without options, the prompt is only the start token, even for a multilingual model.
  EXPECT_EQ(prefilled(true, nullptr), std::vector<std::int64_t>{sot});
}

// When the tokenizer has no id for the translate token, the task becomes transcribe; no language
// is given, so English is chosen.
TEST_F(DecoderInputs, PrefillWithoutTheTaskTokenFallsBackToTranscribe) {
  class NoTranslate : public FakeWhisperTokenizer {
   public:
    std::optional<std::int64_t> convertTokenToId(std::string_view token) const override {
      if (token == "<|translate|>") return std::nullopt;
      return FakeWhisperTokenizer::convertTokenToId(token);
    }
  };
  decoder_.setTokenizer(std::make_shared<NoTranslate>());
  const DecodingOptions options{.task = DecodingTask::translate};
  EXPECT_EQ(prefilled(true, &options),
            (std::vector<std::int64_t>{kSpecial.startOfTranscriptToken, kSpecial.englishToken,
                                       kSpecial.transcribeToken, kSpecial.timeTokenBegin}));
}

// A missing tokenizer raises tokenizerUnavailable before the prompt is touched, so the stale {1,
// 2} survives.
TEST_F(DecoderInputs, PrefillRefusesWithoutTokenizerOrOfAnotherKind) {
  prepared();
  inputs_->initialPrompt() = {1, 2};
  decoder_.setTokenizer(nullptr);
  try {
    decoder_.prefillDecoderInputs(inputs_, nullptr);
    ADD_FAILURE();
  } catch (const WhisperError& error) {
    EXPECT_EQ(error.kind(), WhisperError::Case::tokenizerUnavailable);
    EXPECT_EQ(error.message(), "Tokenizer is unavailable");
  }
  EXPECT_EQ(inputs_->initialPrompt(), (std::vector<std::int64_t>{1, 2}));
}

// Caches of [1, E, 1, S] with strides that may be padded, and a step slice of K columns.
std::shared_ptr<MLMultiArray> halves(std::vector<std::int64_t> shape,
                                     std::vector<std::int64_t> strides, float first) {
  // The extent is the storage a strided layout reaches: one past the offset of the last element.
  // Shape {1, 3, 1, 8} with strides {33, 11, 8, 1} gives 1 + 2·11 + 7 = 30.
  std::int64_t extent = 1;
  for (std::size_t d = 0; d < shape.size(); ++d) extent += (shape[d] - 1) * strides[d];
  auto storage = std::make_shared<std::vector<Half>>(static_cast<std::size_t>(extent), Half(-1.0f));
  // Every storage element, padding included, gets first plus its index, so each cell is
  // distinguishable; the -1 fill is overwritten.
  for (std::size_t i = 0; i < storage->size(); ++i) (*storage)[i] = Half(first + float(i));
  // Passing storage as the owner keeps the vector alive as long as the array.
  return std::make_shared<MLMultiArray>(storage->data(), shape, MLMultiArrayDataType::float16,
                                        strides, storage);
}

// For each row r, slice column i must land in cache column p + i exactly when 0 <= p + i < S, and
// all other cells keep their values. p = 7 with K = 2 writes only column 7; p = -1 writes slice
// column 1 into column 0; p = 400 writes nothing.
TEST(CacheUpdates, WritesExactlyTheStepsColumns) {
  struct Case {
    const char* name;
    std::int64_t S, rowStride, K, p;
  };
  const Case cases[] = {
      {"one column", 8, 8, 1, 5},         {"two columns", 8, 8, 2, 3},
      {"padded rows", 8, 11, 1, 2},       {"past the end", 8, 8, 2, 7},
      {"negative position", 8, 8, 2, -1}, {"far past the end", 8, 8, 1, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t E = 3;
    // A row stride of 11 against S = 8 leaves three padding cells after each row, which the update
    // must skip.
    auto keys = halves({1, E, 1, c.S}, {E * c.rowStride, c.rowStride, c.S, 1}, 0);
    auto values = halves({1, E, 1, c.S}, {E * c.rowStride, c.rowStride, c.S, 1}, 0);
    const auto keysBefore = valuesOf(*keys->clone());
    auto keySlice = halves({1, E, 1, c.K}, {E * c.K, c.K, c.K, 1}, 1000);
    auto valueSlice = halves({1, E, 1, c.K}, {E * c.K, c.K, c.K, 1}, 2000);
    TextDecoding::updateKVCache(*keys, *keySlice, *values, *valueSlice, c.p);
    for (std::int64_t r = 0; r < E; ++r) {
      for (std::int64_t s = 0; s < c.S; ++s) {
        const auto i = s - c.p;
        const bool written = i >= 0 && i < c.K;
        // Keys are rounded through Half on both sides, so the comparison holds at half precision.
        const float key = float(Half(float(keys->value(r * c.rowStride + s))));
        const float value = float(values->value(r * c.rowStride + s));
        EXPECT_EQ(key, written ? float(Half(1000.0f + r * c.K + i)) : keysBefore[r * c.S + s])
            << r << " " << s;
        if (written) {
          EXPECT_EQ(value, float(Half(2000.0f + r * c.K + i)));
        }
      }
    }
  }
}

// The slice must land in row p + 1, and only when that row exists. p = 0 writes row 1 and p = 3
// writes row 4. p = 4, -2 and 10 would address rows 5, -1 and 11 of a five-row array, so nothing
// changes.
TEST(CacheUpdates, AlignmentGoesToTheRowOfThePredictedToken) {
  for (std::int64_t p : {0, 3, 4, -2, 10}) {
    SCOPED_TRACE(p);
    auto alignment = halves({5, 4}, {4, 1}, 0);
    const auto before = valuesOf(*alignment);
    auto slice = halves({1, 4}, {4, 1}, 500);
    TextDecoding::updateAlignmentWeights(*alignment, *slice, p);
    const auto after = valuesOf(*alignment);
    for (std::int64_t row = 0; row < 5; ++row) {
      for (std::int64_t c = 0; c < 4; ++c) {
        EXPECT_EQ(after[row * 4 + c], row == p + 1 ? 500.0f + c : before[row * 4 + c]);
      }
    }
  }
}

// A float32 slice or a one-dimensional one leaves the caches as they were, and a flat slice also
// leaves a four-dimensional alignment target alone.
TEST(CacheUpdates, ArraysOfAnotherKindAreLeftAlone) {
  auto keys = halves({1, 2, 1, 4}, {8, 4, 4, 1}, 0);
  auto values = halves({1, 2, 1, 4}, {8, 4, 4, 1}, 0);
  const auto before = valuesOf(*keys);
  auto wide = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2, 1, 1},
                                             MLMultiArrayDataType::float32);
  auto flat = halves({2}, {1}, 9);
  TextDecoding::updateKVCache(*keys, *wide, *values, *wide, 0);
  TextDecoding::updateKVCache(*keys, *flat, *values, *flat, 0);
  EXPECT_EQ(valuesOf(*keys), before);
  TextDecoding::updateAlignmentWeights(*keys, *flat, 0);
  EXPECT_EQ(valuesOf(*keys), before);
}

}  // namespace
}  // namespace telvari
