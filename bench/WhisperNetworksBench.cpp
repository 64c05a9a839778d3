// Speed of the Whisper networks on random models of the public "base" and "large-v3 turbo"
// dimensions: one 30-s window through mel spectrogram and encoder, one decoded token, and the
// first token of a window, which also prepares the window's cross-attention.
// Arguments: model (0 base, 1 turbo), thread count, whether four busy processes keep four
// processors occupied meanwhile, as a video player and a browser do, and the networks' compute
// units (0 cpuOnly, full precision; 3 cpuAndNeuralEngine, the engine's default, in reduced
// precision: the encoder's matrices in bfloat16 where the processor has bfloat16 products, the
// decoder's int8 vocabulary, MLP, self-attention and cross-attention query matrices, binary16
// cross keys and int8 cross values). Random weights cost what real ones do. A window's figures
// include its share of the processor's product rate: the encoder's multiply-adds (convolutions,
// projections, attention scores and values, MLP, counted from the model's dimensions) over the
// window's time, against the rate of one whole oneDNN product of the encoder's MLP shape on as
// many threads, in the element type of the window's products (bfloat16 on the default units where
// the processor has bfloat16 products, else float32), with the processors that other programs
// kept busy meanwhile ("busy_elsewhere": a share is only the processor's where that is near
// zero). Beside them: a short utterance as "Accurate" recognises it, as a real-time factor; and
// the encoder's largest product, through the kernels' tiles and as one oneDNN product on OpenMP's
// threads, as rates, in either element type.
// The run's context names the processor's relevant flags and the oneDNN implementation of the
// largest product, so that figures of different processors are not mixed up.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <oneapi/dnnl/dnnl.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/PackedMatrix.h"
#include "Platform/ML/Kernels/ProcessorLoad.h"
#include "Platform/ML/Kernels/ProductTiles.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"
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

// Multiply-adds times two of the encoder of one window.
double encoderFlops(const platform::ml::WhisperDimensions& d) {
  const double frames = 3000, length = frames / 2, width = d.width;
  const double convolutions = 2 * frames * width * 3 * d.melCount + 2 * length * width * 3 * width;
  const double projections = 2 * length * 4 * width * width;
  const double attention = 2 * 2 * length * length * width;
  const double mlp = 2 * 2 * length * width * d.encoderFeedForward;
  return convolutions + d.encoderLayers * (projections + attention + mlp);
}

// The encoder's MLP shape, x[1500, width] times a [width, 4·width] matrix, as one oneDNN product
// on `threads` of OpenMP's threads, in bfloat16 or float32.
class WholeProduct {
 public:
  WholeProduct(int width, int threads, bool bf16) : threads_(threads) {
    using dnnl::memory;
    const auto type = bf16 ? memory::data_type::bf16 : memory::data_type::f32;
    const int outputs = 4 * width;
    flops_ = 2.0 * kRows * outputs * width;
    std::mt19937 generator(5);
    std::normal_distribution<float> normal;
    std::vector<float> x(static_cast<std::size_t>(kRows) * width),
        w(static_cast<std::size_t>(outputs) * width);
    for (auto* values : {&x, &w})
      for (float& value : *values) value = normal(generator);
    omp_set_num_threads(threads);
    const memory::desc source({kRows, width}, type, memory::format_tag::ab);
    const memory::desc weights({width, outputs}, type, memory::format_tag::any);
    const memory::desc result({kRows, outputs}, memory::data_type::f32, memory::format_tag::ab);
    description_ = dnnl::matmul::primitive_desc(dnnl::matmul::desc(source, weights, result), cpu_);
    memory xFloat({{kRows, width}, memory::data_type::f32, memory::format_tag::ab}, cpu_, x.data());
    memory wFloat({{width, outputs}, memory::data_type::f32, memory::format_tag::ba}, cpu_,
                  w.data());
    x_ = memory(source, cpu_);
    w_ = memory(description_.weights_desc(), cpu_);
    y_ = memory(result, cpu_);
    dnnl::reorder(xFloat, x_).execute(stream_, xFloat, x_);
    dnnl::reorder(wFloat, w_).execute(stream_, wFloat, w_);
    product_ = dnnl::matmul(description_);
  }

  void run() {
    omp_set_num_threads(threads_);
    product_.execute(stream_, {{DNNL_ARG_SRC, x_}, {DNNL_ARG_WEIGHTS, w_}, {DNNL_ARG_DST, y_}});
    stream_.wait();
  }
  // The best rate of runs over a fifth of a second and at least 16 of them, in FLOP a second: a
  // product on OpenMP's threads waits for the slowest of them, so that a moment's load elsewhere
  // takes its rate down and, with it, would take the share up.
  double rate() {
    run();
    double best = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (int i = 0; i < 16 || std::chrono::steady_clock::now() < end; ++i) {
      const auto start = std::chrono::steady_clock::now();
      run();
      best = std::max(
          best,
          flops_ / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }
  double flops() const { return flops_; }
  std::string implementation() const { return description_.impl_info_str(); }

 private:
  static constexpr int kRows = 1500;
  dnnl::engine cpu_{dnnl::engine::kind::cpu, 0};
  dnnl::stream stream_{cpu_};
  dnnl::matmul::primitive_desc description_;
  dnnl::memory x_, w_, y_;
  dnnl::matmul product_;
  int threads_;
  double flops_ = 0;
};

// The system's processor times and this process's, as the kernels read them.
std::optional<kernels::ProcessorTimes> processorTimes() {
  std::ifstream stat("/proc/stat");
  std::string line;
  timespec own{};
  if (!std::getline(stat, line) || clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0)
    return std::nullopt;
  return kernels::parseProcessorTimes(line, static_cast<double>(own.tv_sec) + own.tv_nsec * 1e-9,
                                      sysconf(_SC_CLK_TCK));
}

bool bf16Window(const benchmark::State& state) {
  return static_cast<MLComputeUnits>(state.range(3)) != MLComputeUnits::cpuOnly &&
         kernels::bf16ProductsAvailable();
}

void WindowThroughMelAndEncoder(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(1));
  kernels::setThreadCount(threads);
  const auto dimensions = dimensionsOf(static_cast<int>(state.range(0)));
  Models& models = modelsFor(static_cast<int>(state.range(0)));
  const auto audio = bench::noise(*models.mel);
  models.encoder(state);  // loaded before the timing starts
  const BusyBackground background(busyProcesses(state));
  // The whole product's rate just before and just after the windows, on the same threads and
  // beside the same load, the better of the two.
  WholeProduct product(dimensions.width, threads, bf16Window(state));
  double whole = product.rate();
  const auto before = processorTimes();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(encodeWindow(models, state, audio));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const auto after = processorTimes();
  whole = std::max(whole, product.rate());
  const double rate = encoderFlops(dimensions) * static_cast<double>(state.iterations()) / seconds;
  state.counters["window_TFLOP/s"] = rate / 1e12;
  state.counters["whole_TFLOP/s"] = whole / 1e12;
  state.counters["share"] = rate / whole;
  // Figures taken beside other programs' load say little of the processor.
  if (before && after)
    state.counters["busy_elsewhere"] =
        kernels::busyElsewhere(*before, *after, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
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

// An utterance of 2 s: its window, its first token and 20 decoded tokens, as a real-time factor
// (the seconds it takes over its 2 s).
void TwoSecondUtterance(benchmark::State& state) {
  constexpr double kSeconds = 2;
  constexpr int kTokens = 20;
  kernels::setThreadCount(static_cast<int>(state.range(1)));
  Models& models = modelsFor(static_cast<int>(state.range(0)));
  const MLModel& decoder = models.decoder(state);
  auto audio = bench::noise(*models.mel);
  auto samples = audio->span<float>();
  std::fill(samples.begin() + static_cast<long>(kSeconds * 16000), samples.end(), 0.0f);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bench::DecoderInputs inputs(decoder, encodeWindow(models, state, audio));
    for (int position = 0; position <= kTokens; ++position) {
      inputs.moveTo(position);
      benchmark::DoNotOptimize(decoder.prediction(inputs.provider));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["real_time_factor"] = seconds / static_cast<double>(state.iterations()) / kSeconds;
  state.SetLabel("ms per utterance");
}

// The encoder's MLP shape, x[1500, width] times a [4·width, width] matrix, in bfloat16 or float32
// (type 0 or 1): through the kernels' tiles (way 0) or as one oneDNN product on as many OpenMP
// threads (way 1).
void LargestEncoderProduct(benchmark::State& state) {
  const bool bf16 = state.range(3) == 0;
  if (bf16 && !kernels::bf16ProductsAvailable()) {
    state.SkipWithError("this processor has no bfloat16 products");
    return;
  }
  const int threads = static_cast<int>(state.range(1));
  const int width = dimensionsOf(static_cast<int>(state.range(0))).width;
  const int rows = 1500, outputs = 4 * width;
  if (state.range(2) == 0) {
    kernels::setThreadCount(threads);
    std::mt19937 generator(5);
    std::normal_distribution<float> normal;
    std::vector<float> x(static_cast<std::size_t>(rows) * width),
        w(static_cast<std::size_t>(outputs) * width), y(static_cast<std::size_t>(rows) * outputs);
    for (auto* values : {&x, &w})
      for (float& value : *values) value = normal(generator);
    std::vector<std::uint16_t> xRounded(x.size());
    kernels::floatToBf16(x.data(), xRounded.data(), x.size());
    const auto type = bf16 ? kernels::DnnlType::bf16 : kernels::DnnlType::f32;
    const kernels::PackedMatrix matrix({w.data(), kernels::ElementType::float32, outputs, width},
                                       type);
    const kernels::TileProduct products[] = {{&matrix}};
    const void* in = bf16 ? static_cast<const void*>(xRounded.data()) : x.data();
    for (auto _ : state)
      kernels::productTiles(products, in, rows, {},
                            kernels::copiedTo(matrix, kernels::DnnlType::f32, y.data()));
    state.SetLabel(matrix.implementation() + " in tiles");
  } else {
    WholeProduct product(width, threads, bf16);
    for (auto _ : state) product.run();
    state.SetLabel(product.implementation() + " whole");
  }
  state.counters["TFLOP"] = benchmark::Counter(2.0 * rows * outputs * width / 1e12,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// The flags of the first processor that tell its bfloat16 and matrix instructions.
std::string processorFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model, flags;
  while (std::getline(cpuinfo, line) && (model.empty() || flags.empty())) {
    if (model.empty() && line.rfind("model name", 0) == 0) model = line.substr(line.find(':') + 2);
    if (!flags.empty() || line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string flag; words >> flag;)
      if (flag.rfind("avx512", 0) == 0 || flag.rfind("amx", 0) == 0 || flag == "avx2")
        flags += (flags.empty() ? "" : " ") + flag;
  }
  return model + ": " + flags;
}

}  // namespace

BENCHMARK(WindowThroughMelAndEncoder)->Apply(arguments)->MinTime(2.0);
BENCHMARK(DecodedToken)->Apply(arguments)->MinTime(2.0);
BENCHMARK(FirstTokenOfAWindow)->Apply(arguments)->MinTime(2.0);
BENCHMARK(TwoSecondUtterance)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"model", "threads", "busy", "units"})
    ->ArgsProduct({{0, 1}, {8, 1}, {0}, {static_cast<int>(MLComputeUnits::cpuAndNeuralEngine)}})
    ->MinTime(2.0);
BENCHMARK(LargestEncoderProduct)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"model", "threads", "way", "type"})
    ->ArgsProduct({{0, 1}, {8, 1}, {0, 1}, {0, 1}})
    ->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("processor", processorFlags());
  if (kernels::bf16ProductsAvailable()) {
    // The turbo encoder's second MLP matrix, the largest product, as a tile of it runs.
    const auto turbo = bench::turboDimensions();
    const std::vector<float> zeros(static_cast<std::size_t>(turbo.width) *
                                   turbo.encoderFeedForward);
    const kernels::PackedMatrix largest(
        {zeros.data(), kernels::ElementType::float32, turbo.width, turbo.encoderFeedForward},
        kernels::DnnlType::bf16);
    benchmark::AddCustomContext("onednn_implementation", largest.implementation());
  } else {
    benchmark::AddCustomContext("onednn_implementation", "none: the products run in float32");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
