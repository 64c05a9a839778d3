// The text decoder over the model runtime: random Whisper models made by the tools, and the
// reference checkpoint converted by the project's converter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizerTestSupport.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/SafeTensors.h"
#include "Support/Files/TemporaryFolder.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"
#include "Telvari/Core/TextDecoder.h"

namespace telvari {
namespace {

namespace fs = std::filesystem;
using platform::ml::Half;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The function-local static builds the tokenizer once, with thread-safe initialization, and every
// test shares it. The wrapper also records the folder it came from.
std::shared_ptr<const WhisperTokenizer> whisperTokenizer() {
  static const auto tokenizer = [] {
    const auto folder = morvane::testing::whisperTokenizerFolder();
    return std::make_shared<const WhisperTokenizerWrapper>(
        morvane::TokenizerWrapper{std::make_shared<morvane::PreTrainedTokenizer>(
            morvane::testing::configFromFile(folder / "tokenizer_config.json"),
            morvane::testing::configFromFile(folder / "tokenizer.json"), /*strict=*/true)},
        folder);
  }();
  return tokenizer;
}

// Records every prediction's inputs and outputs on the way through.
class RecordingDecoder : public TextDecoder {
 public:
  // Each step records the cache length and the two masks that went in, plus the key, value and
  // alignment outputs that came out.
  struct Step {
    std::int32_t cacheLength;
    std::vector<float> updateMask, paddingMask, keys, values, alignment;
  };

  std::unique_ptr<TextDecoderOutputType> predictLogits(
      const TextDecoderInputType& input) const override {
    // The base prediction runs first and its output is returned untouched, so recording does not
    // change decoding.
    auto output = TextDecoder::predictLogits(input);
    // These reference dynamic_casts throw std::bad_cast if the runtime uses other input or output
    // types.
    const auto& in = dynamic_cast<const TextDecoderMLMultiArrayInputType&>(input);
    const auto& out = dynamic_cast<const TextDecoderMLMultiArrayOutputType&>(*output);
    // The cache length is read from element 0 of its array.
    Step step{static_cast<std::int32_t>(in.cacheLength->value(0)),
              floats(*in.kvCacheUpdateMask),
              floats(*in.decoderKeyPaddingMask),
              floats(*out.cache->keyCache),
              floats(*out.cache->valueCache),
              floats(*out.cache->alignmentWeights)};
    // predictLogits is const and may run on several threads, so the lock keeps appends to steps_
    // from racing.
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    return output;
  }
  std::vector<Step> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // Reads every element through value(i) in flat index order, whatever the array's storage type.
  static std::vector<float> floats(const MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(float(array.value(i)));
    return values;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Step> steps_;
};

// Copies the logits each step is given, before any other filter edits them.
class LogitsRecorder : public LogitsFiltering {
 public:
  // Copies the scores and returns the same array, so any filter set after it sees them unchanged.
  std::shared_ptr<MLMultiArray> filterLogits(std::shared_ptr<MLMultiArray> logits,
                                             std::span<const std::int64_t>) const override {
    std::lock_guard lock(mutex_);
    rows_.push_back(RecordingDecoder::floats(*logits));
    return logits;
  }
  std::vector<std::vector<float>> rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<float>> rows_;
};

// A window's encoder output: float16 [1, width, 1, frames] of a seeded pattern.
std::shared_ptr<MLMultiArray> patternedOutput(std::int64_t width, std::int64_t frames, int seed) {
  auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, width, 1, frames},
                                              MLMultiArrayDataType::float16);
  auto values = array->span<Half>();
  std::mt19937 random(static_cast<std::uint32_t>(seed));
  std::normal_distribution<float> normal(0.0f, 4.0f);
  for (auto& value : values) value = Half(normal(random));
  return array;
}

class RandomModelDecoding : public ::testing::Test {
 protected:
  // A random tiny model with the full 51865-token vocabulary and seed 11 is written once per suite
  // into a temporary folder.
  static void SetUpTestSuite() {
    folder_ = new testsupport::TemporaryFolder;
    platform::ml::makeRandomWhisperModel(
        platform::ml::WhisperDimensions::tiny(/*vocabularySize=*/51865),
        /*seed=*/11, folder_->path());
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Loads on the CPU only, without prewarming, and sets the shared tokenizer and the multilingual
  // flag each decoder needs before decoding.
  void load(TextDecoder& decoder) {
    decoder.loadModel(folder_->path() / "TextDecoder.mlmodelc", MLComputeUnits::cpuOnly,
                      /*prewarmMode=*/false);
    decoder.setTokenizer(whisperTokenizer());
    decoder.setIsModelMultilingual(true);
  }
  static DecodingOptions options() {
    DecodingOptions options;
    // Decoding stops after at most 24 tokens.
    options.sampleLength = 24;
    // Random weights give flat posteriors: decode on regardless.
    options.firstTokenLogProbThreshold = std::nullopt;
    return options;
  }
  // The prompt is the single start token 50258, prefilled before decoding. Greedy sampling at
  // temperature zero ends on 50257.
  DecodingResult decode(TextDecoder& decoder, int window) {
    const auto opts = options();
    auto inputs = decoder.prefillDecoderInputs(
        decoder.prepareDecoderInputs(std::vector<std::int64_t>{50258}), &opts);
    GreedyTokenSampler sampler(Half(0.0f), 50257, opts);
    return decoder.decodeText(patternedOutput(*decoder.embedSize(), *decoder.windowSize(), window),
                              *inputs, sampler, opts, {});
  }
  // Language detection runs on inputs that are prepared but not prefilled.
  DecodingResult detect(TextDecoder& decoder, int window) {
    const auto opts = options();
    auto inputs = decoder.prepareDecoderInputs(std::vector<std::int64_t>{50258});
    GreedyTokenSampler sampler(Half(0.0f), 50257, opts);
    return decoder.detectLanguage(
        patternedOutput(*decoder.embedSize(), *decoder.windowSize(), window), *inputs, sampler,
        opts, Half(0.0f));
  }

  static testsupport::TemporaryFolder* folder_;
};

testsupport::TemporaryFolder* RandomModelDecoding::folder_ = nullptr;

// For each prediction step, this checks the inputs the decoder built and that its cache outputs
// were copied into the shared caches.
TEST_F(RandomModelDecoding, CacheContractHoldsStepByStep) {
  RecordingDecoder decoder;
  load(decoder);
  const auto opts = options();
  auto decoderInputs = decoder.prefillDecoderInputs(
      decoder.prepareDecoderInputs(std::vector<std::int64_t>{50258}), &opts);
  auto& inputs = dynamic_cast<DecodingInputs&>(*decoderInputs);
  GreedyTokenSampler sampler(Half(0.0f), 50257, opts);
  const auto result = decoder.decodeText(
      patternedOutput(*decoder.embedSize(), *decoder.windowSize(), 1), inputs, sampler, opts, {});

  const auto steps = decoder.steps();
  // At least five steps are needed for the per-step checks to cover more than the first few
  // positions.
  ASSERT_GE(steps.size(), 5u);
  const auto S = *decoder.kvCacheMaxSequenceLength();
  const auto W = *decoder.windowSize();
  const auto E = *decoder.kvCacheEmbedDim();
  // After decoding, the inputs' caches hold what every written step stored.
  const auto keys = RecordingDecoder::floats(*inputs.keyCache());
  const auto values = RecordingDecoder::floats(*inputs.valueCache());
  const auto alignment = RecordingDecoder::floats(*inputs.alignmentWeights());
  // Every step but a completing last one went on and was written back.
  const auto written = steps.size() - (result.tokens.size() < 24 ? 1 : 0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& step = steps[i];
    // Step i sees cache length i, and its update mask marks only position i. Its padding mask
    // opens positions 0 to i and masks the rest with -10000.
    EXPECT_EQ(step.cacheLength, static_cast<std::int32_t>(i));
    for (std::int64_t p = 0; p < S; ++p) {
      ASSERT_EQ(step.updateMask[p], p == std::int64_t(i) ? 1.0f : 0.0f) << p;
      ASSERT_EQ(step.paddingMask[p], p <= std::int64_t(i) ? 0.0f : -10000.0f) << p;
    }
    if (i >= written) continue;
    for (std::int64_t r = 0; r < E; ++r) {
      // The caches are laid out as [E, S], so step i's vector fills column i at index r * S + i.
      ASSERT_EQ(keys[r * S + i], step.keys[r]) << r;
      ASSERT_EQ(values[r * S + i], step.values[r]) << r;
    }
    // The alignment weights have rows of width W, and step i's row lands in row i + 1.
    for (std::int64_t c = 0; c < W; ++c) ASSERT_EQ(alignment[(i + 1) * W + c], step.alignment[c]);
  }
  // Tokens start with the prompt's start token and end with the end token.
  EXPECT_EQ(result.tokens.front(), 50258);
  EXPECT_EQ(result.tokens.back(), 50257);
}

// One decoder serves several windows at once, each with its own inputs, with the answers it
// gives one window at a time.
TEST_F(RandomModelDecoding, ConcurrentDecodingsMatchSequentialOnes) {
  TextDecoder decoder;
  load(decoder);
  constexpr int kWindows = 4;
  std::vector<DecodingResult> decoded, detected;
  for (int w = 0; w < kWindows; ++w) {
    decoded.push_back(decode(decoder, w));
    detected.push_back(detect(decoder, w));
  }
  // Unloading and reloading means the concurrent run starts from a freshly loaded model, not one
  // warmed by the sequential pass.
  decoder.unloadModel();
  load(decoder);
  std::vector<DecodingResult> concurrentDecoded(kWindows), concurrentDetected(kWindows);
  {
    // There are two tasks per window, decode and detect, eight in all, sharing one decoder.
    std::vector<platform::Task<void>> tasks;
    for (int w = 0; w < kWindows; ++w) {
      tasks.emplace_back([&, w] { concurrentDecoded[w] = decode(decoder, w); });
      tasks.emplace_back([&, w] { concurrentDetected[w] = detect(decoder, w); });
    }
    // Waits for every task before the results are compared.
    for (auto& task : tasks) task.value();
  }
  for (int w = 0; w < kWindows; ++w) {
    SCOPED_TRACE(w);
    // The comparison is exact, not within a tolerance: concurrent results must be identical to
    // sequential ones.
    EXPECT_EQ(concurrentDecoded[w].tokens, decoded[w].tokens);
    EXPECT_EQ(concurrentDecoded[w].tokenLogProbs, decoded[w].tokenLogProbs);
    EXPECT_EQ(concurrentDecoded[w].text, decoded[w].text);
    EXPECT_EQ(concurrentDetected[w].language, detected[w].language);
    EXPECT_EQ(concurrentDetected[w].languageProbs, detected[w].languageProbs);
  }
}

// Greedy decoding of the reference prompt sees, at every position, logits whose largest entry
// is where the reference implementation's is.
TEST(ReferenceCheckpoint, DecodingFollowsTheReferenceLogits) {
  // The fixture checkpoint is converted into a temporary folder, and its reference tensors come
  // from the same folder.
  const auto checkpoint = fs::path(QUIBRANT_FIXTURES_DIR) / "whisper" / "tiny-random-80";
  testsupport::TemporaryFolder folder;
  platform::ml::convertWhisperCheckpoint(checkpoint, folder.path());
  const auto reference = platform::ml::SafeTensorsFile::open(checkpoint / "reference.safetensors");

  TextDecoder decoder;
  decoder.loadModel(folder.path() / "TextDecoder.mlmodelc", MLComputeUnits::cpuOnly, false);
  decoder.setTokenizer(whisperTokenizer());
  decoder.setIsModelMultilingual(true);
  const auto recorder = std::make_shared<LogitsRecorder>();
  // The recorder is the only filter, so nothing is suppressed and every row is the model's raw
  // logits.
  decoder.setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>>{recorder});

  // encoder_output [frames, width] into the model's [1, width, 1, frames].
  const auto& encoded = reference->tensor("encoder_output");
  // The reference layout is [frames, width] and the model expects [1, width, 1, frames]. With 3
  // frames, channel 1 at time 2 goes to index 1 * 3 + 2 = 5.
  const auto frames = encoded.shape[0], width = encoded.shape[1];
  const auto encoderValues = encoded.floats();
  auto encoderOutput = std::make_shared<MLMultiArray>(
      std::vector<std::int64_t>{1, width, 1, frames}, MLMultiArrayDataType::float16);
  auto halves = encoderOutput->span<Half>();
  for (std::int64_t t = 0; t < frames; ++t)
    for (std::int64_t c = 0; c < width; ++c)
      halves[c * frames + t] = Half(encoderValues[t * width + c]);

  // The reference tokens are fed as the prompt, sampleLength equals their count, and timestamps
  // are off.
  const auto tokens = reference->tensor("tokens").elements<std::int32_t>();
  DecodingOptions options;
  options.withoutTimestamps = true;
  options.sampleLength = static_cast<std::int64_t>(tokens.size());
  // Without a prefill, each prompt token takes a decoder step, which yields one logits row per
  // token, as the next assertion expects.
  auto inputs =
      decoder.prepareDecoderInputs(std::vector<std::int64_t>(tokens.begin(), tokens.end()));
  GreedyTokenSampler sampler(Half(0.0f), 50257, options);
  decoder.decodeText(encoderOutput, *inputs, sampler, options, {});

  const auto rows = recorder->rows();
  ASSERT_EQ(rows.size(), tokens.size());
  const auto& referenceLogits = reference->tensor("logits");
  const auto expected = referenceLogits.floats();
  // The reference logits are [positions, vocabulary], so row p starts at p * vocabulary.
  const auto vocabulary = referenceLogits.shape[1];
  int compared = 0;
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const auto row = std::span(expected).subspan(position * vocabulary, vocabulary);
    std::vector<float> sorted(row.begin(), row.end());
    // Only the two largest scores are needed to measure the margin of the top entry.
    std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
    // Positions where the top two lie within 0.1% of the row's spread are skipped, since float16
    // rounding could swap a near-tie. With a spread of 20, a gap of 0.02 or less is skipped.
    const auto range = sorted[0] - *std::min_element(row.begin(), row.end());
    if (sorted[0] - sorted[1] <= 1e-3f * range) continue;
    ++compared;
    const auto argmax = [](std::span<const float> values) {
      return std::max_element(values.begin(), values.end()) - values.begin();
    };
    EXPECT_EQ(argmax(rows[position]), argmax(row)) << "position " << position;
  }
  // At least one position must be compared, so the check cannot pass with every row skipped.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace telvari
