// The rows of a tokenizer fixture folder's expected.jsonl.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "MorvaneCore/Tokenizers/Tokenizer.h"

namespace morvane::testing {

// What the reference computes for `text`.
struct FixtureRow {
  std::string text;
  std::vector<TokenId> ids;                   // without special tokens
  std::vector<TokenId> idsWithSpecialTokens;  // with the file's post-processor
  std::string decoded;                        // `ids` decoded with special tokens kept
};

inline std::vector<FixtureRow> parseFixtureRows(const std::string& jsonLines) {
  std::vector<FixtureRow> rows;
  std::istringstream lines(jsonLines);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto row = nlohmann::json::parse(line);
    rows.push_back({row["text"], row["ids"].get<std::vector<TokenId>>(),
                    row["ids_with_special_tokens"].get<std::vector<TokenId>>(), row["decoded"]});
  }
  return rows;
}

}  // namespace morvane::testing
