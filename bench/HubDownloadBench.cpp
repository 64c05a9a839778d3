// Throughput of a 200 MiB model file fetched from the hub test server on 127.0.0.1: the resumable
// downloader on the storage URL, the whole hub path (listing, HEAD, redirect, transfer, metadata),
// and the curl command on the same two URLs for comparison.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MorvaneCore/Hub/Downloader.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "Support/Net/HubTestServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFileSize = 200 * 1024 * 1024;

// The served repository bench/weights with one file, model.bin, of pseudo-random bytes.
struct Served {
  Served() {
    std::string pattern = (fs::temp_directory_path() / "hub-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    const fs::path file = root / "served/models/bench/weights/model.bin";
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::vector<std::uint32_t> block(256 * 1024);
    std::uint32_t state = 7;
    for (std::int64_t written = 0; written < kFileSize;
         written += static_cast<std::int64_t>(block.size() * 4)) {
      for (auto& word : block) word = state = state * 1664525u + 1013904223u;
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 4));
    }
    out.close();
    server = std::make_unique<testsupport::HubTestServer>(root / "served");
    storageUrl = server->storageEndpoint() + "/lfs/models/bench/weights/model.bin";
    resolveUrl = server->endpoint() + "/bench/weights/resolve/main/model.bin";
    // The server digests the file for its first HEAD answer; that belongs to no measurement.
    morvane::HubApi(root / "cache", std::string(), server->endpoint(), false, false)
        .getFileMetadata(resolveUrl);
  }
  ~Served() {
    server.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path root;
  std::unique_ptr<testsupport::HubTestServer> server;
  std::string storageUrl;
  std::string resolveUrl;
};

Served* served = nullptr;

void removeAll(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void BM_Downloader(benchmark::State& state) {
  const fs::path folder = served->root / "downloader";
  const fs::path destination = folder / "model.bin";
  const fs::path incomplete = folder / "model.bin.incomplete";
  for (auto _ : state) {
    state.PauseTiming();
    removeAll(folder);
    fs::create_directories(folder);
    std::ofstream(incomplete).close();
    state.ResumeTiming();
    morvane::Downloader downloader(destination, incomplete);
    auto states =
        downloader.startDownload(served->storageUrl, std::nullopt, std::nullopt, kFileSize);
    while (auto current = states.next()) {
      if (current->state == morvane::DownloadState::Case::completed) break;
      if (current->state == morvane::DownloadState::Case::failed) {
        state.SkipWithError("the transfer failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_HubSnapshot(benchmark::State& state) {
  const fs::path cache = served->root / "cache";
  // An empty token: no token file or variable of this machine is read or sent.
  const morvane::HubApi hub(cache, std::string(), served->server->endpoint(), false,
                            /*useOfflineMode=*/false);
  for (auto _ : state) {
    state.PauseTiming();
    removeAll(cache);
    state.ResumeTiming();
    try {
      hub.snapshot({"bench/weights"}, "main", {"model.bin"});
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

// The curl command, proxies off so that nothing leaves the loopback interface.
void runCurl(benchmark::State& state, const std::string& url, bool followRedirects) {
  const fs::path output = served->root / "curl/model.bin";
  std::vector<std::string> arguments = {"curl",         "--noproxy", "*",        "--silent",
                                        "--show-error", "--fail",    "--output", output.string()};
  if (followRedirects) arguments.push_back("--location");
  arguments.push_back(url);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    removeAll(output.parent_path());
    fs::create_directories(output.parent_path());
    state.ResumeTiming();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("the curl command is not installed");
      break;
    }
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_CurlCommand(benchmark::State& state) {
  runCurl(state, served->storageUrl, false);
}

void BM_CurlCommandThroughHub(benchmark::State& state) {
  runCurl(state, served->resolveUrl, true);
}

constexpr int kIterations = 5;
BENCHMARK(BM_Downloader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_HubSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);
BENCHMARK(BM_CurlCommandThroughHub)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations);

}  // namespace

int main(int argc, char** argv) {
  // Both libcurl and the curl command honour proxy variables; the test server is only on loopback.
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Served files;
  served = &files;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
