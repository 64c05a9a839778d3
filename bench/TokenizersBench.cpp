// Loading the Whisper tokenizer, encoding multilingual text and decoding one window of tokens.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MorvaneCore/Hub/JSONSerialization.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"

namespace {

using morvane::Config;
using morvane::JSONSerialization;
using morvane::PreTrainedTokenizer;

const std::filesystem::path folder = std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / "whisper-multilingual";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::unique_ptr<PreTrainedTokenizer> load() {
  return std::make_unique<PreTrainedTokenizer>(
      JSONSerialization::bomPreservingConfig(readFile(folder / "tokenizer_config.json")),
      JSONSerialization::bomPreservingConfig(readFile(folder / "tokenizer.json")), /*strict=*/true);
}

const PreTrainedTokenizer& tokenizer() {
  static const auto shared = load();
  return *shared;
}

// About 64 KiB of English, Korean, Indonesian, Japanese and accented text with a special token now and then.
std::string multilingualText() {
  const std::string sample =
      "And so my fellow Americans, ask not what your country can do for you. "
      "\uB2E4\uB78C\uC950 \uD5CC \uCCC7\uBC14\uD034\uC5D0 \uD0C0\uACE0\uD30C. Selamat pagi! Apa kabar hari ini? "
      "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059\u3002 na\u00EFve caf\u00E9, d\u00E9j\u00E0 vu 1234567 "
      "<|en|> emoji \U0001F642 and symbols \u00A9\u00AE\u2122\n";
  std::string text;
  while (text.size() < 64 * 1024) text += sample;
  return text;
}

void BM_LoadWhisperTokenizer(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load());
}
BENCHMARK(BM_LoadWhisperTokenizer)->Unit(benchmark::kMillisecond);

void BM_EncodeMultilingual(benchmark::State& state) {
  const std::string text = multilingualText();
  const PreTrainedTokenizer& whisper = tokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(whisper.encode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeMultilingual)->Unit(benchmark::kMillisecond);

void BM_DecodeWindow(benchmark::State& state) {
  const PreTrainedTokenizer& whisper = tokenizer();
  std::vector<morvane::TokenId> ids = whisper.encode(multilingualText(), /*addSpecialTokens=*/false);
  ids.resize(224);
  for (auto _ : state) benchmark::DoNotOptimize(whisper.decode(ids));
}
BENCHMARK(BM_DecodeWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
