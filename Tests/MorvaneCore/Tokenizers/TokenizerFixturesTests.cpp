// Real tokenizer files against what the reference tokenizer library computes for them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FixtureRows.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "TokenizerTestSupport.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

void expectEveryRowMatches(const fs::path& folder, const std::string& rowsFile) {
  SCOPED_TRACE((folder / rowsFile).string());
  const PreTrainedTokenizer tokenizer(testing::configFromFile(folder / "tokenizer_config.json"),
                                      testing::configFromFile(folder / "tokenizer.json"),
                                      /*strict=*/true);
  const auto rows = testing::parseFixtureRows(testing::readFile(folder / rowsFile));
  EXPECT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(tokenizer.encode(row.text, /*addSpecialTokens=*/false), row.ids);
    EXPECT_EQ(tokenizer.encode(row.text, /*addSpecialTokens=*/true), row.idsWithSpecialTokens);
    EXPECT_EQ(tokenizer.decode(row.ids, /*skipSpecialTokens=*/false), row.decoded);
  }
}

std::string folderTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::erase(name, '-');
  return name;
}

// Byte-level BPE (Whisper), WordPiece with the BERT normalizer (bert-base-uncased) and Unigram with
// the precompiled normalizer and Metaspace (t5-base).
class TokenizerFixtures : public ::testing::TestWithParam<std::string> {};

TEST_P(TokenizerFixtures, EveryRowMatchesTheReference) {
  expectEveryRowMatches(fs::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / GetParam(),
                        "expected.jsonl");
}

INSTANTIATE_TEST_SUITE_P(Files, TokenizerFixtures,
                         ::testing::Values("whisper-multilingual", "bert-base-uncased", "t5-base"),
                         folderTestName);

// Letters with several combining marks in decomposed form, and characters whose Unicode category
// the files' tables give otherwise than today's (assigned later, or changed since).
class TokenizerUnicodeClassFixtures : public ::testing::TestWithParam<std::string> {};

TEST_P(TokenizerUnicodeClassFixtures, EveryRowMatchesTheReference) {
  expectEveryRowMatches(fs::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / GetParam(),
                        "expected-unicode-classes.jsonl");
}

INSTANTIATE_TEST_SUITE_P(Files, TokenizerUnicodeClassFixtures,
                         ::testing::Values("bert-base-uncased", "t5-base"), folderTestName);

// Further folders of the same form, named in MORVANE_TOKENIZER_FIXTURES (colon-separated).
TEST(TokenizerFixturesFromEnvironment, EveryRowMatchesTheReference) {
  const char* extra = std::getenv("MORVANE_TOKENIZER_FIXTURES");
  if (extra == nullptr) GTEST_SKIP() << "MORVANE_TOKENIZER_FIXTURES names no folders";
  std::string_view list(extra);
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    if (!entry.empty()) expectEveryRowMatches(fs::path(entry), "expected.jsonl");
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
}

}  // namespace
}  // namespace morvane
