// Speed of the Whisper networks on random models of the public "base" and "large-v3 turbo"
// dimensions: one 30-s window through mel spectrogram and encoder, one decoded token, and the
// first token of a window, which also prepares the window's cross-attention.
// Arguments: model (0 base, 1 turbo), thread count, whether four busy processes keep four
// processors occupied meanwhile, as a video player and a browser do, and the networks' compute
// units (0 cpuOnly, full precision; 3 cpuAndNeuralEngine, the engine's default, in reduced
// precision: the encoder's matrices in bfloat16 where the processor has bfloat16 products, the
// decoder's int8 vocabulary, MLP, self-attention and cross-attention query matrices, binary16
// cross keys and int8 cross values). Random weights cost what real ones do.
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
#include "PublicDimensions.h"
#include "WhisperNetworkInputs.h"

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

platform::ml::WhisperDimensions dimensionsOf(int model) {
  return model == 0 ? bench::baseDimensions() : bench::turboDimensions();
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
  std::shared_ptr<const MLModel> mel;
  std::map<MLComputeUnits, std::shared_ptr<const MLModel>> encoders, decoders;

  const MLModel& encoder(const benchmark::State& state) {
    return loaded(encoders, "AudioEncoder.mlmodelc", state);
  }
  const MLModel& decoder(const benchmark::State& state) {
    return loaded(decoders, "TextDecoder.mlmodelc", state);
  }

  ~Models() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

 private:
  // The network `name` on the state's units, loaded on first use.
  const MLModel& loaded(std::map<MLComputeUnits, std::shared_ptr<const MLModel>>& networks,
                        const char* name, const benchmark::State& state) {
    const auto units = static_cast<MLComputeUnits>(state.range(3));
    auto& network = networks[units];
    if (!network) network = MLModel::load(folder / name, MLModelConfiguration{units});
    return *network;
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
  }
  return *models;
}

// The window on the state's units.
std::shared_ptr<MLMultiArray> encodeWindow(Models& models, const benchmark::State& state,
                                           const std::shared_ptr<MLMultiArray>& audio) {
  return bench::encodeWindow(*models.mel, models.encoder(state), audio);
}

void WindowThroughMelAndEncoder(benchmark::State& state) {
  kernels::setThreadCount(static_cast<int>(state.range(1)));
  Models& models = modelsFor(static_cast<int>(state.range(0)));
  const auto audio = bench::noise(*models.mel);
  models.encoder(state);  // loaded before the timing starts
  const BusyBackground background(busyProcesses(state));
  for (auto _ : state) benchmark::DoNotOptimize(encodeWindow(models, state, audio));
  state.SetLabel("ms per 30-s window");
}

// Every step after a window's first: positions cycle through the first 128 columns, a typical
// window's length.
void DecodedToken(benchmark::State& state) {
  kernels::setThreadCount(static_cast<int>(state.range(1)));
  Models& models = modelsFor(static_cast<int>(state.range(0)));
  const MLModel& decoder = models.decoder(state);
  bench::DecoderInputs inputs(decoder, encodeWindow(models, state, bench::noise(*models.mel)));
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
  Models& models = modelsFor(static_cast<int>(state.range(0)));
  const MLModel& decoder = models.decoder(state);
  const auto encoded = encodeWindow(models, state, bench::noise(*models.mel));
  const BusyBackground background(busyProcesses(state));
  for (auto _ : state) {
    state.PauseTiming();
    bench::DecoderInputs inputs(decoder, encoded->clone());
    state.ResumeTiming();
    benchmark::DoNotOptimize(decoder.prediction(inputs.provider));
  }
  state.SetLabel("ms per window");
}

void arguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->ArgNames({"model", "threads", "busy", "units"});
  for (int busy : {0, 1})
    for (int model : {0, 1})
      for (int threads : {8, 1})
        for (auto units : {MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuOnly})
          benchmark->Args({model, threads, busy, static_cast<int>(units)});
}

}  // namespace

BENCHMARK(WindowThroughMelAndEncoder)->Apply(arguments)->MinTime(2.0);
BENCHMARK(DecodedToken)->Apply(arguments)->MinTime(2.0);
BENCHMARK(FirstTokenOfAWindow)->Apply(arguments)->MinTime(2.0);

BENCHMARK_MAIN();
