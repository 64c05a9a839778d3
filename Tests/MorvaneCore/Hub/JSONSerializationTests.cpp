/*
 * Checks JSONSerialization's two parsers, one building a Config and one an nlohmann::json. Byte
 * order marks are kept inside strings and keys and dropped at the file's start. Malformed input
 * keeps nlohmann's parse_error, and oversized numbers and nesting past maximumDepth throw
 * out_of_range. A real tokenizer fixture must parse to the same content as a plain nlohmann parse,
 * key bytes included.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "MorvaneCore/Hub/JSONSerialization.h"

namespace morvane {
namespace {

// The three-byte UTF-8 byte order mark.
const std::string bom = "\xEF\xBB\xBF";

struct BomCase {
  const char* name;
  std::string json;
  std::string text;  // the value of member "k"
};

class BomParsing : public testing::TestWithParam<BomCase> {};

// Both parsers must give the same text for "k".
TEST_P(BomParsing, KeepsMarksInsideStrings) {
  const BomCase& c = GetParam();
  EXPECT_EQ(JSONSerialization::bomPreservingConfig(c.json)["k"].string(), c.text);
  EXPECT_EQ(JSONSerialization::bomPreservingJsonObject(c.json)["k"], c.text);
}

INSTANTIATE_TEST_SUITE_P(
    JSONSerializationTests, BomParsing,
    testing::Values(BomCase{"MarkStartsAString", R"({"k": ")" + bom + R"(a"})", bom + "a"},
                    BomCase{"NoMark", R"({"k": "plain"})", "plain"},
                    BomCase{"MarkStartsTheFile", bom + R"({"k": "v"})", "v"},
                    // One mark after an escaped quote stays one mark.
                    BomCase{"MarkAfterEscapedQuote", R"({"k": "a\")" + bom + R"(b"})",
                            "a\"" + bom + "b"},
                    BomCase{"MarkInTheMiddle", R"({"k": "a)" + bom + R"("})", "a" + bom},
                    BomCase{"EscapedMark", R"({"k": "\ufeffz"})", bom + "z"}),
    [](const auto& info) { return std::string(info.param.name); });

// The key with a leading mark and the plain "a" stay separate entries; BinaryDistinctString looks
// a key up by its exact bytes.
TEST(JSONSerializationTests, MarksInKeysStayDistinct) {
  Config config = JSONSerialization::bomPreservingConfig("{\"" + bom + "a\": 1, \"a\": 2}");
  EXPECT_EQ(config[BinaryDistinctString(bom + "a")].integer(), 1);
  EXPECT_EQ(config["a"].integer(), 2);
}

// A truncated mark inside a string, a missing value, empty input and trailing text after a value
// all fail with parse_error.
TEST(JSONSerializationTests, MalformedInputFailsWithTheParserError) {
  for (const std::string& bad : {std::string(R"({"k": ")") + "\xEF\xBB", std::string("{\"a\": }"),
                                 std::string(""), std::string("[1] x")}) {
    EXPECT_THROW(JSONSerialization::bomPreservingConfig(bad), nlohmann::json::parse_error) << bad;
    EXPECT_THROW(JSONSerialization::bomPreservingJsonObject(bad), nlohmann::json::parse_error)
        << bad;
  }
}

// 1e999 and -1e400 lie beyond double's range and throw out_of_range instead of becoming
// infinities.
TEST(JSONSerializationTests, NumbersBeyondTheDoubleRangeFailAsOutOfRange) {
  for (const std::string& huge : {std::string("[1e999]"), std::string(R"({"k": -1e400})")}) {
    EXPECT_THROW(JSONSerialization::bomPreservingConfig(huge), nlohmann::json::out_of_range)
        << huge;
    EXPECT_THROW(JSONSerialization::bomPreservingJsonObject(huge), nlohmann::json::out_of_range)
        << huge;
  }
}

// Depth 2 gives "[[]]".
std::string nestedArrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Depth 2 gives {"a":{"a":1}}.
std::string nestedObjects(size_t depth) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

// Nesting exactly at maximumDepth parses and matches the plain nlohmann result, while one level
// more, or a million, throws out_of_range.
TEST(JSONSerializationTests, RefusesNestingDeeperThanTheLimit) {
  constexpr size_t limit = JSONSerialization::maximumDepth;
  Config deepest = JSONSerialization::bomPreservingConfig(nestedArrays(limit));
  EXPECT_EQ(deepest, Config(nlohmann::json::parse(nestedArrays(limit))));
  EXPECT_EQ(JSONSerialization::bomPreservingConfig(nestedObjects(limit)).kind(),
            Config::Case::dictionary);
  // A hostile file must fail cleanly instead of exhausting the stack.
  for (size_t depth : {limit + 1, size_t{1'000'000}}) {
    EXPECT_THROW(JSONSerialization::bomPreservingConfig(nestedArrays(depth)),
                 nlohmann::json::out_of_range);
    EXPECT_THROW(JSONSerialization::bomPreservingConfig(nestedObjects(depth)),
                 nlohmann::json::out_of_range);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The fixture folder comes from QUIBRANT_FIXTURES_DIR, and an empty read stops the test before
// parsing.
TEST(JSONSerializationTests, ParsesTheWhisperTokenizerWithEveryVocabularyKeyIntact) {
  std::string path =
      std::string(QUIBRANT_FIXTURES_DIR) + "/tokenizers/whisper-multilingual/tokenizer.json";
  std::string data = readFile(path);
  ASSERT_FALSE(data.empty()) << path;
  Config tokenizer = JSONSerialization::bomPreservingConfig(data);
  nlohmann::json reference = nlohmann::json::parse(data);

  const Config::Dictionary* vocab = tokenizer["model"]["vocab"].dictionary();
  ASSERT_NE(vocab, nullptr);
  EXPECT_EQ(vocab->size(), reference["model"]["vocab"].size());
  // Each vocabulary key must be found by its exact bytes, map to the same id and read back as the
  // same string.
  for (const auto& [key, id] : reference["model"]["vocab"].items()) {
    auto found = vocab->find(BinaryDistinctString(key));
    ASSERT_NE(found, vocab->end()) << key;
    ASSERT_EQ(found->second.integer(), id.get<int64_t>()) << key;
    ASSERT_EQ(found->first.string(), key);
  }
  EXPECT_EQ(tokenizer["model"]["merges"].array()->size(), 49999u);
  EXPECT_EQ(tokenizer["model"]["type"].string(), "BPE");
  // The camelCase names addedTokens and preTokenizer.addPrefixSpace must resolve to the same
  // values as the snake_case keys in the file.
  EXPECT_EQ(tokenizer["addedTokens"].array()->size(), tokenizer["added_tokens"].array()->size());
  EXPECT_EQ(tokenizer["preTokenizer"]["addPrefixSpace"],
            Config(reference["pre_tokenizer"]["add_prefix_space"]));
  EXPECT_EQ(tokenizer, Config(reference));
}

}  // namespace
}  // namespace morvane
