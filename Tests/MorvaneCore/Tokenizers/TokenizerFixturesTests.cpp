// Real tokenizer files against what the reference tokenizer library computes for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "TokenizerTestSupport.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> fixtureFolders() {
  std::vector<fs::path> folders{testing::whisperTokenizerFolder()};
  if (const char* extra = std::getenv("MORVANE_TOKENIZER_FIXTURES")) {
    std::string_view list(extra);
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      const std::string_view entry = list.substr(0, colon);
      if (!entry.empty()) folders.emplace_back(entry);
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  return folders;
}

TEST(TokenizerFixtures, EveryRowMatchesTheReference) {
  for (const fs::path& folder : fixtureFolders()) {
    SCOPED_TRACE(folder.string());
    const PreTrainedTokenizer tokenizer(testing::configFromFile(folder / "tokenizer_config.json"),
                                        testing::configFromFile(folder / "tokenizer.json"),
                                        /*strict=*/true);
    std::istringstream rows(testing::readFile(folder / "expected.jsonl"));
    std::size_t checked = 0;
    for (std::string line; std::getline(rows, line);) {
      if (line.empty()) continue;
      const auto row = nlohmann::json::parse(line);
      const std::string text = row["text"];
      SCOPED_TRACE(text);
      const auto ids = row["ids"].get<std::vector<TokenId>>();
      EXPECT_EQ(tokenizer.encode(text, /*addSpecialTokens=*/false), ids);
      EXPECT_EQ(tokenizer.encode(text, /*addSpecialTokens=*/true),
                row["ids_with_special_tokens"].get<std::vector<TokenId>>());
      EXPECT_EQ(tokenizer.decode(ids, /*skipSpecialTokens=*/false),
                row["decoded"].get<std::string>());
      ++checked;
    }
    EXPECT_GT(checked, 0u);
  }
}

}  // namespace
}  // namespace morvane
