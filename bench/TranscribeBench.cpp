// Speed of whole transcriptions through the engine's transcribe task, on a random model of the
// public "base" dimensions and the real multilingual tokenizer: the real-time factor of 30 s and
// 120 s of speech (the speech fixture repeated), and the time from the end of a 2-s utterance to
// its text. Random weights cost per token what real ones do, but do not end their windows: the
// third argument ends each window after that many tokens past its prompt, about what speech of
// the window's length holds, and each run reports the tokens it decoded. Arguments: audio seconds,
// thread count, tokens per window.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <span>

#include "MorvaneCore/Tokenizers/AutoTokenizerWrapper.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/MLComputeUnits.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/AudioEncoder.h"
#include "Telvari/Core/FeatureExtractor.h"
#include "Telvari/Core/Text/SegmentSeeker.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"
#include "Telvari/Core/TextDecoder.h"
#include "Telvari/Core/TranscribeTask.h"

namespace fs = std::filesystem;
using namespace telvari;

namespace {

// Ends a window once `tokens` follow its prompt, as a window of speech would: random weights
// rarely pick the end token and would otherwise decode all 223 positions.
class EndAfter : public LogitsFiltering {
 public:
  EndAfter(int64_t endToken, size_t tokens) : endToken_(endToken), tokens_(tokens) {}
  std::shared_ptr<platform::ml::MLMultiArray> filterLogits(
      std::shared_ptr<platform::ml::MLMultiArray> logits,
      std::span<const int64_t> withTokens) const override {
    if (withTokens.size() < tokens_ + 4) return logits;
    for (int64_t i = 0; i < logits->count(); ++i)
      if (i != endToken_) logits->setValue(i, -std::numeric_limits<double>::infinity());
    return logits;
  }

 private:
  int64_t endToken_;
  size_t tokens_;
};

const fs::path fixtures = QUIBRANT_FIXTURES_DIR;

struct Engine {
  fs::path folder;
  std::shared_ptr<FeatureExtractor> extractor = std::make_shared<FeatureExtractor>();
  std::shared_ptr<AudioEncoder> encoder = std::make_shared<AudioEncoder>();
  std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
  std::shared_ptr<const WhisperTokenizer> tokenizer;
  std::vector<float> speech;

  Engine() {
    platform::ml::WhisperDimensions d;
    d.melCount = 80, d.width = 512, d.encoderHeads = d.decoderHeads = 8;
    d.encoderLayers = d.decoderLayers = 6, d.vocabularySize = 51865;
    d.encoderFeedForward = d.decoderFeedForward = 4 * d.width;
    for (int head = 0; head < d.decoderHeads; head += 2)
      d.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
    folder =
        fs::temp_directory_path() / ("transcribe-bench-" + std::to_string(std::random_device{}()));
    platform::ml::makeRandomWhisperModel(d, /*seed=*/7, folder);
    const auto cpu = platform::ml::MLComputeUnits::cpuOnly;
    extractor->loadModel(folder / "MelSpectrogram.mlmodelc", cpu, /*prewarmMode=*/false);
    encoder->loadModel(folder / "AudioEncoder.mlmodelc", cpu, /*prewarmMode=*/false);
    decoder->loadModel(folder / "TextDecoder.mlmodelc", cpu, /*prewarmMode=*/false);
    const auto tokenizerFolder = fixtures / "tokenizers" / "whisper-multilingual";
    const morvane::HubApiWrapper hub(folder, std::nullopt, "http://127.0.0.1:9");
    tokenizer = std::make_shared<const WhisperTokenizerWrapper>(
        morvane::AutoTokenizerWrapper::from(tokenizerFolder, hub, /*strict=*/true),
        tokenizerFolder);
    decoder->setTokenizer(tokenizer);
    decoder->setIsModelMultilingual(true);
    speech = AudioProcessor::loadAudioAsFloatArray((fixtures / "audio" / "jfk.flac").string());
  }
  ~Engine() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  std::vector<float> audio(double seconds) const {
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = speech[i % speech.size()];
    return samples;
  }

  void endWindowsAfter(int64_t tokens) const {
    decoder->setLogitsFilters(
        std::vector<std::shared_ptr<LogitsFiltering>>{std::make_shared<EndAfter>(
            tokenizer->specialTokens().endToken, static_cast<size_t>(tokens))});
  }

  std::shared_ptr<TranscriptionResult> transcribe(const std::vector<float>& samples,
                                                  const DecodingOptions& options) const {
    TranscribeTask task(TranscriptionTimings{}, nullptr, nullptr, encoder, extractor,
                        std::make_shared<SegmentSeeker>(), decoder, tokenizer);
    return task.run(samples, options, nullptr);
  }
};

Engine& engine() {
  static Engine instance;
  return instance;
}

// A known language and no fallback, so that every window is decoded once; random weights make
// every first token unlikely, which would end each window at its first step.
DecodingOptions benchOptions() {
  DecodingOptions options;
  options.language = "en";
  options.temperatureFallbackCount = 0;
  options.firstTokenLogProbThreshold.reset();
  return options;
}

void reportTokens(benchmark::State& state, double tokens, double runs) {
  state.counters["tokensPerRun"] = benchmark::Counter(tokens / runs);
}

void RealTimeFactor(benchmark::State& state) {
  platform::ml::kernels::setThreadCount(static_cast<int>(state.range(1)));
  engine().endWindowsAfter(state.range(2));
  const double seconds = static_cast<double>(state.range(0));
  const auto samples = engine().audio(seconds);
  double tokens = 0, runs = 0, pipeline = 0;
  for (auto _ : state) {
    const auto timings = engine().transcribe(samples, benchOptions())->timings();
    tokens += timings.totalDecodingLoops;
    pipeline += timings.fullPipeline;
    runs += 1;
  }
  state.counters["realTimeFactor"] = benchmark::Counter(pipeline / runs / seconds);
  reportTokens(state, tokens, runs);
}

// A subtitle utterance: 2 s, with the application's decoding options (timestamps, one-second
// clip margin) less the fallback.
void UtteranceToText(benchmark::State& state) {
  platform::ml::kernels::setThreadCount(static_cast<int>(state.range(1)));
  engine().endWindowsAfter(state.range(2));
  const auto samples = engine().audio(static_cast<double>(state.range(0)));
  const auto options = benchOptions();
  double tokens = 0, runs = 0;
  for (auto _ : state) {
    tokens += engine().transcribe(samples, options)->timings().totalDecodingLoops;
    runs += 1;
  }
  reportTokens(state, tokens, runs);
}

}  // namespace

BENCHMARK(RealTimeFactor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"seconds", "threads", "tokensPerWindow"})
    ->Args({30, 8, 70})
    ->Args({120, 8, 70})
    ->MinTime(5.0);
BENCHMARK(UtteranceToText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"seconds", "threads", "tokensPerWindow"})
    ->Args({2, 8, 8})
    ->MinTime(3.0);

BENCHMARK_MAIN();
