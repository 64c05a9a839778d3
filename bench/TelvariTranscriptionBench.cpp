// Real-time factor of the engine facade on three minutes of speech (the speech fixture repeated
// with 1.5 s pauses), cut at its pauses and run with 1 or 4 concurrent pieces, on a random model
// of the public "base" dimensions. Random weights never end a window early, so every window
// decodes its whole 224-token budget, once (no temperature fallback): a worst case for decoding.
// Arguments: concurrent workers; the kernels use 8 threads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Core/Telvari.h"

namespace fs = std::filesystem;
using namespace telvari;

namespace {

const fs::path kFixtures = QUIBRANT_FIXTURES_DIR;

platform::ml::WhisperDimensions baseDimensions() {
  platform::ml::WhisperDimensions d;
  d.melCount = 80, d.width = 512, d.encoderHeads = d.decoderHeads = 8;
  d.encoderLayers = d.decoderLayers = 6, d.vocabularySize = 51865;
  d.encoderFeedForward = d.decoderFeedForward = 4 * d.width;
  for (int head = 0; head < d.decoderHeads; head += 2)
    d.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
  return d;
}

struct Engine {
  fs::path folder;
  std::shared_ptr<Telvari> facade;
  std::vector<float> audio;
  ~Engine() {
    facade.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Made on first use and kept for the whole run.
Engine& engine() {
  static Engine engine = [] {
    Engine made;
    made.folder =
        fs::temp_directory_path() / ("telvari-bench-" + std::to_string(std::random_device{}()));
    platform::ml::makeRandomWhisperModel(baseDimensions(), /*seed=*/7, made.folder);
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"})
      fs::copy_file(kFixtures / "tokenizers/whisper-multilingual" / name, made.folder / name);
    made.facade = Telvari::create(
        TelvariConfig{.modelFolder = made.folder.string(), .verbose = false, .download = false});
    const auto speech =
        AudioProcessor::loadAudioAsFloatArray((kFixtures / "audio/jfk.flac").string());
    while (made.audio.size() < 180 * 16000) {
      made.audio.insert(made.audio.end(), speech.begin(), speech.end());
      made.audio.resize(made.audio.size() + 24000, 0.0f);
    }
    return made;
  }();
  return engine;
}

void BM_ChunkedThreeMinutes(benchmark::State& state) {
  platform::ml::kernels::setThreadCount(8);
  auto& bench = engine();
  DecodingOptions options;
  options.chunkingStrategy = ChunkingStrategy::vad;
  options.concurrentWorkerCount = state.range(0);
  options.temperatureFallbackCount = 0;
  options.firstTokenLogProbThreshold.reset();
  options.logProbThreshold.reset();
  options.noSpeechThreshold.reset();
  options.compressionRatioThreshold.reset();
  const double seconds = static_cast<double>(bench.audio.size()) / 16000.0;
  double elapsed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bench.facade->transcribe(bench.audio, options));
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["audio_s"] = seconds;
  state.counters["rtf"] = elapsed / static_cast<double>(state.iterations()) / seconds;
}

BENCHMARK(BM_ChunkedThreeMinutes)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
