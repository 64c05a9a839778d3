// Peak resident memory of transcribing with random models of the public "base" and "large-v3
// turbo" dimensions: a process loads the three Whisper networks, runs 30-s windows through mel
// spectrogram and encoder, decoding tokens of each. Each run is a fresh child process, so that
// neither making the model nor other runs count; mapped weight pages count as they do for any
// process. Arguments: model (0 base, 1 turbo), thread count.
// Counters: "peak_MB" (10⁶ bytes, the whole run) and "loaded_MB" (right after loading, which
// maps the weights without reading them).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/MLModel.h"
#include "PublicDimensions.h"
#include "WhisperNetworkInputs.h"

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

constexpr int kWindows = 2;
constexpr int kDecodedTokens = 32;
// Long enough to make a turbo-size model on a busy machine.
constexpr auto kChildLimit = std::chrono::minutes(10);

// Kibibytes the process holds now (VmRSS).
long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

long maximumResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `work` in a child process and returns the numbers it writes; empty when it fails or
// takes longer than kChildLimit (then it is killed). This process never runs the networks
// itself, so no worker threads are lost in fork().
std::vector<long> inChild(const std::function<std::vector<long>()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(channel[0]);
    int status = 1;
    try {
      const auto numbers = work();
      const auto size = static_cast<ssize_t>(numbers.size() * sizeof(long));
      if (write(channel[1], numbers.data(), static_cast<std::size_t>(size)) == size) status = 0;
    } catch (...) {
    }
    _exit(status);
  }
  close(channel[1]);
  std::vector<long> numbers;
  std::array<long, 16> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  bool ended = false, timedOut = false;
  std::size_t bytes = 0;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd wait{channel[0], POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got =
        read(channel[0], reinterpret_cast<char*>(buffer.data()) + bytes, sizeof buffer - bytes);
    if (got <= 0) ended = true;
    if (got > 0) bytes += static_cast<std::size_t>(got);
  }
  close(channel[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);  // the pipe closed or the child was killed: it ends now
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  numbers.assign(buffer.begin(), buffer.begin() + static_cast<long>(bytes / sizeof(long)));
  return numbers;
}

// A model folder per size, made once (in a child, so its memory stays out of this process).
const fs::path& folderFor(int model) {
  struct Folder {
    fs::path path;
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static std::map<int, Folder> folders;
  auto& folder = folders[model];
  if (folder.path.empty()) {
    folder.path = fs::temp_directory_path() / ("whisper-memory-bench-" + std::to_string(model) +
                                               "-" + std::to_string(std::random_device{}()));
    inChild([&] {
      makeRandomWhisperModel(model == 0 ? bench::baseDimensions() : bench::turboDimensions(),
                             /*seed=*/7, folder.path);
      return std::vector<long>{0};
    });
  }
  return folder.path;
}

void PeakMemoryOfATranscription(benchmark::State& state) {
  const fs::path& folder = folderFor(static_cast<int>(state.range(0)));
  const int threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const auto numbers = inChild([&] {
      kernels::setThreadCount(threads);
      const auto mel = MLModel::load(folder / "MelSpectrogram.mlmodelc");
      const auto encoder = MLModel::load(folder / "AudioEncoder.mlmodelc");
      const auto decoder = MLModel::load(folder / "TextDecoder.mlmodelc");
      const long loaded = residentKiB();
      // Two windows: the second finds every weight resident and what the first left behind.
      for (int window = 0; window < kWindows; ++window) {
        bench::DecoderInputs inputs(*decoder,
                                    bench::encodeWindow(*mel, *encoder, bench::noise(*mel)));
        for (int position = 0; position < kDecodedTokens; ++position) {
          inputs.moveTo(position);
          decoder->prediction(inputs.provider);
        }
      }
      return std::vector<long>{maximumResidentKiB(), loaded};
    });
    if (numbers.size() != 2) {
      state.SkipWithError("the measuring process failed");
      return;
    }
    state.counters["peak_MB"] = static_cast<double>(numbers[0]) * 1024 / 1e6;
    state.counters["loaded_MB"] = static_cast<double>(numbers[1]) * 1024 / 1e6;
  }
}

}  // namespace

// One run each: the figure does not vary, and a turbo-size run takes a while.
BENCHMARK(PeakMemoryOfATranscription)
    ->ArgNames({"model", "threads"})
    ->ArgsProduct({{0, 1}, {8, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
