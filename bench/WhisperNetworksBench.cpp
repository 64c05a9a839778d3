// Speed of the Whisper networks on random models of the public "base" and "large-v3 turbo"
// dimensions: one 30-s window through mel spectrogram and encoder, one decoded token, and the
// first token of a window, which also prepares the window's cross-attention.
// Arguments: model (0 base, 1 turbo), thread count, and whether four busy processes keep four
// processors occupied meanwhile, as a video player and a browser do. Random weights cost what real
// ones do.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/MLModel.h"

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

platform::ml::WhisperDimensions dimensionsOf(int model) {
  platform::ml::WhisperDimensions d;
  if (model == 0) {
    d.melCount = 80, d.width = 512, d.encoderHeads = d.decoderHeads = 8;
    d.encoderLayers = d.decoderLayers = 6, d.vocabularySize = 51865;
  } else {
    d.melCount = 128, d.width = 1280, d.encoderHeads = d.decoderHeads = 20;
    d.encoderLayers = 32, d.decoderLayers = 4, d.vocabularySize = 51866;
  }
  d.encoderFeedForward = d.decoderFeedForward = 4 * d.width;
  for (int head = 0; head < d.decoderHeads; head += 2)
    d.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
  return d;
}

// Processes that keep a processor each busy until this ends.
class BusyBackground {
 public:
  explicit BusyBackground(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile std::uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyBackground() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyBackground(const BusyBackground&) = delete;
  BusyBackground& operator=(const BusyBackground&) = delete;

 private:
  std::vector<pid_t> pids_;
};

int busyProcesses(const benchmark::State& state) {
  return state.range(2) != 0 ? 4 : 0;
}

struct Models {
  fs::path folder;
  std::shared_ptr<const MLModel> mel, encoder, decoder;
  ~Models() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Made on first use and kept for the whole run.
Models& modelsFor(int model) {
  static std::map<int, std::unique_ptr<Models>> cache;
  auto& models = cache[model];
  if (!models) {
    models = std::make_unique<Models>();
    models->folder = fs::temp_directory_path() / ("whisper-bench-" + std::to_string(model) + "-" +
                                                  std::to_string(std::random_device{}()));
    platform::ml::makeRandomWhisperModel(dimensionsOf(model), /*seed=*/7, models->folder);
    models->mel = MLModel::load(models->folder / "MelSpectrogram.mlmodelc");
    models->encoder = MLModel::load(models->folder / "AudioEncoder.mlmodelc");
    models->decoder = MLModel::load(models->folder / "TextDecoder.mlmodelc");
  }
  return *models;
}

std::shared_ptr<MLMultiArray> array(const MLModel& model, const std::string& input) {
  const auto& constraint =
      *model.modelDescription().inputDescriptionsByName.at(input).multiArrayConstraint;
  return std::make_shared<MLMultiArray>(constraint.shape, constraint.dataType);
}

std::shared_ptr<MLMultiArray> output(const MLFeatureProvider& outputs, const std::string& name) {
  return outputs.featureValue(name)->multiArrayValue();
}

std::shared_ptr<MLMultiArray> encodeWindow(const Models& models,
                                           const std::shared_ptr<MLMultiArray>& audio) {
  MLDictionaryFeatureProvider melInputs;
  melInputs.set("audio", MLFeatureValue(audio));
  MLDictionaryFeatureProvider encoderInputs;
  encoderInputs.set(
      "melspectrogram_features",
      MLFeatureValue(output(*models.mel->prediction(melInputs), "melspectrogram_features")));
  return output(*models.encoder->prediction(encoderInputs), "encoder_output_embeds");
}

std::shared_ptr<MLMultiArray> noise(const MLModel& melModel) {
  auto audio = array(melModel, "audio");
  std::mt19937 generator(3);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  for (float& sample : audio->span<float>()) sample = normal(generator);
  return audio;
}

void WindowThroughMelAndEncoder(benchmark::State& state) {
  kernels::setThreadCount(static_cast<int>(state.range(1)));
  const Models& models = modelsFor(static_cast<int>(state.range(0)));
  const auto audio = noise(*models.mel);
  const BusyBackground background(busyProcesses(state));
  for (auto _ : state) benchmark::DoNotOptimize(encodeWindow(models, audio));
  state.SetLabel("ms per 30-s window");
}

// The decoder's inputs of one window, as the engine holds them.
struct DecoderInputs {
  std::shared_ptr<MLMultiArray> inputIds, cacheLength, keyCache, valueCache, updateMask,
      paddingMask, encoded;
  MLDictionaryFeatureProvider provider;

  DecoderInputs(const MLModel& decoder, std::shared_ptr<MLMultiArray> encoderOutput)
      : inputIds(array(decoder, "input_ids")),
        cacheLength(array(decoder, "cache_length")),
        keyCache(array(decoder, "key_cache")),
        valueCache(array(decoder, "value_cache")),
        updateMask(array(decoder, "kv_cache_update_mask")),
        paddingMask(array(decoder, "decoder_key_padding_mask")),
        encoded(std::move(encoderOutput)) {
    provider.set("input_ids", MLFeatureValue(inputIds));
    provider.set("cache_length", MLFeatureValue(cacheLength));
    provider.set("key_cache", MLFeatureValue(keyCache));
    provider.set("value_cache", MLFeatureValue(valueCache));
    provider.set("kv_cache_update_mask", MLFeatureValue(updateMask));
    provider.set("encoder_output_embeds", MLFeatureValue(encoded));
    provider.set("decoder_key_padding_mask", MLFeatureValue(paddingMask));
    moveTo(0);
  }

  // Masks and position of step `position`.
  void moveTo(std::int64_t position) {
    const std::int64_t length = updateMask->count();
    for (std::int64_t i = 0; i < length; ++i) {
      updateMask->setValue(i, i == position ? 1 : 0);
      paddingMask->setValue(i, i <= position ? 0 : -10000);
    }
    inputIds->setValue(0, static_cast<double>(50258 + position % 100));
    cacheLength->setValue(0, static_cast<double>(position));
  }
};

// Every step after a window's first: positions cycle through the first 128 columns, a typical
// window's length.
void DecodedToken(benchmark::State& state) {
  kernels::setThreadCount(static_cast<int>(state.range(1)));
  const Models& models = modelsFor(static_cast<int>(state.range(0)));
  const MLModel& decoder = *models.decoder;
  DecoderInputs inputs(decoder, encodeWindow(models, noise(*models.mel)));
  decoder.prediction(inputs.provider);  // the window's first step, with its cross-attention values
  std::int64_t position = 0;
  const BusyBackground background(busyProcesses(state));
  for (auto _ : state) {
    inputs.moveTo(position);
    benchmark::DoNotOptimize(decoder.prediction(inputs.provider));
    position = (position + 1) % 128;
  }
  state.SetLabel("ms per token");
}

// A window's first step, which also computes the cross-attention keys and values of its encoder
// output for the steps after it.
void FirstTokenOfAWindow(benchmark::State& state) {
  kernels::setThreadCount(static_cast<int>(state.range(1)));
  const Models& models = modelsFor(static_cast<int>(state.range(0)));
  const MLModel& decoder = *models.decoder;
  const auto encoded = encodeWindow(models, noise(*models.mel));
  const BusyBackground background(busyProcesses(state));
  for (auto _ : state) {
    state.PauseTiming();
    DecoderInputs inputs(decoder, encoded->clone());
    state.ResumeTiming();
    benchmark::DoNotOptimize(decoder.prediction(inputs.provider));
  }
  state.SetLabel("ms per window");
}

void arguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->ArgNames({"model", "threads", "busy"});
  for (int busy : {0, 1})
    for (int model : {0, 1})
      for (int threads : {8, 1}) benchmark->Args({model, threads, busy});
}

}  // namespace

BENCHMARK(WindowThroughMelAndEncoder)->Apply(arguments)->MinTime(2.0);
BENCHMARK(DecodedToken)->Apply(arguments)->MinTime(2.0);
BENCHMARK(FirstTokenOfAWindow)->Apply(arguments)->MinTime(2.0);

BENCHMARK_MAIN();
