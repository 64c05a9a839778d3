// Reading tokenizer files and inline JSON into configuration values for the tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "MorvaneCore/Hub/Config.h"
#include "MorvaneCore/Hub/JSONSerialization.h"

namespace morvane::testing {

// Reads in binary mode so the bytes come back with no newline translation; a path that cannot be
// opened throws std::runtime_error naming it instead of yielding an empty string.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

inline Config configFromFile(const std::filesystem::path& path) {
  return JSONSerialization::bomPreservingConfig(readFile(path));
}

// Parses JSON written inline in a test through the same call configFromFile uses, so inline and
// file input are handled alike.
inline Config json(std::string_view text) {
  return JSONSerialization::bomPreservingConfig(text);
}

inline std::filesystem::path whisperTokenizerFolder() {
  return std::filesystem::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / "whisper-multilingual";
}

}  // namespace morvane::testing
