// Cost of the decoding loop's own work: milliseconds per decoded token through the whole loop
// (prediction, filters, sampler, cache copy, masks, progress report) beside the runtime's
// prediction alone, on a random model of the public "base" dimensions.
// Argument: thread count. Each window runs the same 132 positions in both, on one encoder output.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "MorvaneCore/Hub/JSONSerialization.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Telvari/Core/Text/GreedyTokenSampler.h"
#include "Telvari/Core/Text/SuppressTokensFilter.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"
#include "Telvari/Core/TextDecoder.h"

namespace fs = std::filesystem;
using platform::ml::Half;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Each window's token budget: the options' sample length and the inner loop count of
// PredictionAlone; DecodingLoop reports an error unless the decoder runs exactly this many steps.
constexpr std::int64_t kPositions = 132;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds the state both benchmarks share: a random model on disk, the Whisper tokenizer and one
// fixed encoder output, all built once through shared().
struct Setup {
  fs::path folder;
  std::shared_ptr<const telvari::WhisperTokenizer> tokenizer;
  std::shared_ptr<MLMultiArray> encoderOutput;

  Setup() {
    // A random suffix keeps separate runs from writing into the same temporary folder.
    folder = fs::temp_directory_path() /
             ("text-decoding-bench-" + std::to_string(std::random_device{}()));
    platform::ml::WhisperDimensions d;
    d.melCount = 80, d.width = 512, d.encoderHeads = d.decoderHeads = 8;
    d.encoderLayers = d.decoderLayers = 6, d.vocabularySize = 51865;
    d.encoderFeedForward = d.decoderFeedForward = 4 * d.width;
    // The alignment heads are every other head of the last layer (index 5 of 6): heads 0, 2, 4 and
    // 6.
    for (int head = 0; head < d.decoderHeads; head += 2) d.alignmentHeads.emplace_back(5, head);
    platform::ml::makeRandomWhisperModel(d, /*seed=*/7, folder);

    const auto tokenizerFolder =
        fs::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / "whisper-multilingual";
    // The tokenizer is built from the fixture's two JSON files in strict mode.
    tokenizer = std::make_shared<const telvari::WhisperTokenizerWrapper>(
        morvane::TokenizerWrapper{std::make_shared<morvane::PreTrainedTokenizer>(
            morvane::JSONSerialization::bomPreservingConfig(
                readFile(tokenizerFolder / "tokenizer_config.json")),
            morvane::JSONSerialization::bomPreservingConfig(
                readFile(tokenizerFolder / "tokenizer.json")),
            /*strict=*/true)},
        tokenizerFolder);

    // The second dimension, 512, matches the model width set above.
    encoderOutput = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 512, 1, 1500},
                                                   MLMultiArrayDataType::float16);
    // A fixed seed gives the same encoder output on every run, so timings compare across runs.
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (auto& value : encoderOutput->span<Half>()) value = Half(normal(random));
  }
  // The error code swallows any failure to delete, so teardown does not throw.
  ~Setup() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // A function-local static is built on first call and destroyed at program exit, which also
  // removes the folder.
  static Setup& shared() {
    static Setup setup;
    return setup;
  }

  // A loaded decoder that never ends a window early, so every window runs kPositions steps.
  std::unique_ptr<telvari::TextDecoder> decoder() const {
    auto decoder = std::make_unique<telvari::TextDecoder>();
    decoder->loadModel(folder / "TextDecoder.mlmodelc", platform::ml::MLComputeUnits::cpuOnly,
                       /*prewarmMode=*/false);
    decoder->setTokenizer(tokenizer);
    decoder->setIsModelMultilingual(true);
    // Suppressing the end token is what keeps the sampler from closing a window before kPositions
    // steps.
    decoder->setLogitsFilters(std::vector<std::shared_ptr<telvari::LogitsFiltering>>{
        std::make_shared<telvari::SuppressTokensFilter>(
            std::vector<std::int64_t>{tokenizer->specialTokens().endToken})});
    return decoder;
  }
};

// Decoding options for one window of kPositions tokens with blank suppression on and the
// first-token log-probability threshold cleared.
telvari::DecodingOptions applicationOptions() {
  telvari::DecodingOptions options;
  options.language = "en";
  options.sampleLength = kPositions;
  options.suppressBlank = true;
  options.firstTokenLogProbThreshold = std::nullopt;
  return options;
}

// Rate over inverted: kPositions tokens per iteration divided by elapsed time, then inverted,
// gives time per token; for example 10 iterations in 13.2 s is 1320 tokens, or 0.01 s each.
void perToken(benchmark::State& state) {
  state.counters["per_token"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPositions),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// decodeText of one window with a progress callback, from prefilled inputs.
void DecodingLoop(benchmark::State& state) {
  // The thread count comes from the benchmark argument and is set before the model loads.
  platform::ml::kernels::setThreadCount(static_cast<int>(state.range(0)));
  const auto& setup = Setup::shared();
  const auto decoder = setup.decoder();
  const auto options = applicationOptions();
  auto inputs = decoder->prefillDecoderInputs(
      decoder->prepareDecoderInputs(std::vector<std::int64_t>{50258}), &options);
  // The callback returns an empty optional on every step, so the loop pays for building each
  // progress report and nothing more.
  const telvari::TranscriptionCallback callback = [](const telvari::TranscriptionProgress&) {
    return std::optional<bool>();
  };
  double loop = 0, predictions = 0;
  for (auto _ : state) {
    // Resetting to the sample length each iteration starts every window from the same prefilled
    // state.
    inputs->reset(options.sampleLength);
    // A fresh sampler per window keeps no state from the previous iteration.
    telvari::GreedyTokenSampler sampler(Half(0.0f), 50257, options);
    const auto result =
        decoder->decodeText(setup.encoderOutput, *inputs, sampler, options, callback);
    if (result.timings->totalDecodingLoops != kPositions) state.SkipWithError("window ended early");
    loop += result.timings->decodingLoop;
    predictions += result.timings->decodingPredictions;
  }
  perToken(state);
  // The loop's own work beside its predictions, both timed inside the same steps: on a loaded
  // machine this ratio holds where the two benchmarks' times drift apart.
  state.counters["own_work_percent"] = 100.0 * (loop - predictions) / predictions;
}

// The same positions as bare predictions: the inputs' position and masks moved on, nothing else.
void PredictionAlone(benchmark::State& state) {
  platform::ml::kernels::setThreadCount(static_cast<int>(state.range(0)));
  const auto& setup = Setup::shared();
  const auto decoder = setup.decoder();
  // The reference cast throws std::bad_cast if the prepared inputs are of another type.
  auto prepared = decoder->prepareDecoderInputs(std::vector<std::int64_t>{50258});
  auto& inputs = dynamic_cast<telvari::DecodingInputs&>(*prepared);
  // The provider is filled once, outside the timed loop, so no iteration pays to build it.
  platform::ml::MLDictionaryFeatureProvider provider;
  provider.set("input_ids", platform::ml::MLFeatureValue(inputs.inputIds()));
  provider.set("cache_length", platform::ml::MLFeatureValue(inputs.cacheLength()));
  provider.set("key_cache", platform::ml::MLFeatureValue(inputs.keyCache()));
  provider.set("value_cache", platform::ml::MLFeatureValue(inputs.valueCache()));
  provider.set("kv_cache_update_mask", platform::ml::MLFeatureValue(inputs.kvCacheUpdateMask()));
  provider.set("encoder_output_embeds", platform::ml::MLFeatureValue(setup.encoderOutput));
  provider.set("decoder_key_padding_mask",
               platform::ml::MLFeatureValue(inputs.decoderKeyPaddingMask()));
  const auto& model = *decoder->model();
  for (auto _ : state) {
    inputs.reset(kPositions);
    for (std::int64_t i = 0; i < kPositions; ++i) {
      // The input id cycles through 100 values from 50258; at i = 131 it is 50258 + 31.
      inputs.inputIds()->setValue(0, 50258 + static_cast<double>(i % 100));
      inputs.cacheLength()->setValue(0, static_cast<double>(i));
      benchmark::DoNotOptimize(model.prediction(provider));
      // After each prediction the next key slot is unmasked and the cache update mask moves one
      // slot on; at i = 0, padding[1] becomes 0, update[0] becomes 0 and update[1] becomes 1.
      inputs.decoderKeyPaddingMask()->setValue(i + 1, 0);
      inputs.kvCacheUpdateMask()->setValue(i, 0);
      inputs.kvCacheUpdateMask()->setValue(i + 1, 1);
    }
  }
  perToken(state);
}

// Both benchmarks run at 8 threads, then at 1, timed on the wall clock.
void arguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->ArgNames({"threads"});
  for (int threads : {8, 1}) benchmark->Args({threads});
}

}  // namespace

// At least five seconds per run, so each benchmark decodes many windows.
BENCHMARK(DecodingLoop)->Apply(arguments)->MinTime(5.0);
BENCHMARK(PredictionAlone)->Apply(arguments)->MinTime(5.0);

BENCHMARK_MAIN();
