// Parsing the Whisper tokenizer description (2.2 MB of JSON) into a configuration value.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MorvaneCore/Hub/JSONSerialization.h"

namespace {

using morvane::JSONSerialization;

std::string readWhisperTokenizer() {
  const auto path = std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" /
                    "whisper-multilingual" / "tokenizer.json";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Straight from the parser's events into a Config, as the hub client reads every configuration
// file.
void BM_ParseWhisperTokenizerIntoConfig(benchmark::State& state) {
  const std::string data = readWhisperTokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(JSONSerialization::bomPreservingConfig(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParseWhisperTokenizerIntoConfig)->Unit(benchmark::kMillisecond);

// The parser alone, building its own document: the floor under the Config build.
void BM_ParseWhisperTokenizerIntoJsonDocument(benchmark::State& state) {
  const std::string data = readWhisperTokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(JSONSerialization::bomPreservingJsonObject(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ParseWhisperTokenizerIntoJsonDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
