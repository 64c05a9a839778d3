// Loading the Whisper tokenizer, encoding multilingual text and decoding one window of tokens; the
// same text encoded by a WordPiece and a Unigram tokenizer.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "MorvaneCore/Hub/JSONSerialization.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "Platform/Text/Utf8.h"

namespace {

using morvane::Config;
using morvane::JSONSerialization;
using morvane::PreTrainedTokenizer;

const std::filesystem::path fixtures = std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "tokenizers";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::unique_ptr<PreTrainedTokenizer> load(const std::string& name = "whisper-multilingual") {
  const std::filesystem::path folder = fixtures / name;
  return std::make_unique<PreTrainedTokenizer>(
      JSONSerialization::bomPreservingConfig(readFile(folder / "tokenizer_config.json")),
      JSONSerialization::bomPreservingConfig(readFile(folder / "tokenizer.json")), /*strict=*/true);
}

const PreTrainedTokenizer& tokenizer() {
  static const auto shared = load();
  return *shared;
}

// About 64 KiB of English, Korean, Indonesian, Japanese and accented text with a special token now
// and then: one sample over and over, so after the first pass every word is a repeated one.
std::string multilingualText() {
  const std::string sample =
      "And so my fellow Americans, ask not what your country can do for you. "
      "\uB2E4\uB78C\uC950 \uD5CC \uCCC7\uBC14\uD034\uC5D0 \uD0C0\uACE0\uD30C. Selamat pagi! Apa "
      "kabar hari ini? "
      "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8\u3067\u3059\u3002 na\u00EFve caf\u00E9, "
      "d\u00E9j\u00E0 vu 1234567 "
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

// The same text through the WordPiece (bert-base-uncased) and Unigram (t5-base) tokenizers.
void BM_EncodeMultilingualWith(benchmark::State& state, const std::string& name) {
  const std::string text = multilingualText();
  const auto other = load(name);
  for (auto _ : state) benchmark::DoNotOptimize(other->encode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_EncodeMultilingualWith, WordPiece, std::string("bert-base-uncased"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeMultilingualWith, Unigram, std::string("t5-base"))
    ->Unit(benchmark::kMillisecond);

// About 64 KiB of made-up words in Latin letters with accents, Hangul, kana and kanji, digits and
// punctuation, different for every seed, so that nearly every word is new to the tokenizer.
std::string freshMultilingualText(unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](char32_t first, char32_t last) {
    return std::uniform_int_distribution<char32_t>(first, last)(random);
  };
  const auto count = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::string text;
  while (text.size() < 64 * 1024) {
    switch (count(0, 5)) {
      case 0:
      case 1:
      case 2:  // a word of Latin letters, now and then accented
        for (int i = count(2, 9); i > 0; --i) {
          platform::text::appendUtf8(
              text, count(0, 12) == 0 ? pick(U'\u00E0', U'\u00FC') : pick(U'a', U'z'));
        }
        break;
      case 3:  // Hangul syllables
        for (int i = count(1, 4); i > 0; --i)
          platform::text::appendUtf8(text, pick(U'\uAC00', U'\uD7A3'));
        break;
      case 4:  // an unspaced run of kana and kanji
        for (int i = count(4, 16); i > 0; --i) {
          platform::text::appendUtf8(
              text, count(0, 1) == 0 ? pick(U'\u3041', U'\u3093') : pick(U'\u4E00', U'\u9FA5'));
        }
        break;
      default:
        text += std::to_string(count(0, 99999));
    }
    text += count(0, 7) == 0 ? ". " : " ";
  }
  return text;
}

// Every iteration encodes text it has not seen, which measures merging rather than the piece cache.
void BM_EncodeFreshMultilingual(benchmark::State& state) {
  const PreTrainedTokenizer& whisper = tokenizer();
  unsigned seed = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = freshMultilingualText(++seed);
    bytes += static_cast<int64_t>(text.size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(whisper.encode(text));
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_EncodeFreshMultilingual)->Unit(benchmark::kMillisecond);

void BM_DecodeWindow(benchmark::State& state) {
  const PreTrainedTokenizer& whisper = tokenizer();
  std::vector<morvane::TokenId> ids =
      whisper.encode(multilingualText(), /*addSpecialTokens=*/false);
  ids.resize(224);
  for (auto _ : state) benchmark::DoNotOptimize(whisper.decode(ids));
}
BENCHMARK(BM_DecodeWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
