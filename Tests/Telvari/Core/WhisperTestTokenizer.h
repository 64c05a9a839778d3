// The multilingual Whisper tokenizer of the fixtures, loaded once per test binary.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "MorvaneCore/Tokenizers/AutoTokenizerWrapper.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"

namespace telvari::testing {

inline std::shared_ptr<const WhisperTokenizer> whisperTestTokenizer() {
  static const auto tokenizer = [] {
    const auto folder =
        std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / "whisper-multilingual";
    const morvane::HubApiWrapper hub(std::filesystem::temp_directory_path(), std::nullopt,
                                     "http://127.0.0.1:9");
    return std::make_shared<const WhisperTokenizerWrapper>(
        morvane::AutoTokenizerWrapper::from(folder, hub, /*strict=*/true), folder);
  }();
  return tokenizer;
}

// The text ids of `text`, without the special tokens the tokenizer's configuration adds.
inline std::vector<int64_t> textTokens(std::string_view text) {
  const auto tokenizer = whisperTestTokenizer();
  std::vector<int64_t> ids;
  for (int64_t id : tokenizer->encode(text))
    if (id < tokenizer->specialTokens().specialTokenBegin) ids.push_back(id);
  return ids;
}

}  // namespace telvari::testing
