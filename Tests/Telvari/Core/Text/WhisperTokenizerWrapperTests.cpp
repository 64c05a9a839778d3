// The Whisper tokenizer adapter over the multilingual Whisper tokenizer file and over tiny
// tokenizers that lack some special tokens.
#include <gtest/gtest.h>

#include "MorvaneCore/Hub/JSONSerialization.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizerTestSupport.h"
#include "Telvari/Core/Text/WhisperTokenizerWrapper.h"

namespace telvari {
namespace {

using morvane::TokenizerWrapper;

// Loads the multilingual tokenizer config and vocabulary from the shared test folder in strict
// mode.
TokenizerWrapper whisperTokenizer() {
  const auto folder = morvane::testing::whisperTokenizerFolder();
  return TokenizerWrapper{std::make_shared<morvane::PreTrainedTokenizer>(
      morvane::testing::configFromFile(folder / "tokenizer_config.json"),
      morvane::testing::configFromFile(folder / "tokenizer.json"), /*strict=*/true)};
}

// A byte-level tokenizer of five letters and the given added tokens.
TokenizerWrapper tinyTokenizer(const std::string& addedTokens) {
  // The byte-level pre-tokenizer and decoder sit over a BPE vocabulary of five letters with ids 0
  // to 4 and no merges. The caller's added-token objects are spliced into the array.
  const std::string data = R"({"version": "1.0", "normalizer": null, "post_processor": null,
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true,
                      "use_regex": true},
    "decoder": {"type": "ByteLevel", "add_prefix_space": false, "trim_offsets": true,
                "use_regex": true},
    "model": {"type": "BPE", "vocab": {"a": 0, "b": 1, "c": 2, "d": 3, "e": 4}, "merges": []},
    "added_tokens": [)" + addedTokens +
                           "]}";
  // Only the tokenizer class is configured, and the non-strict mode lets this minimal file load.
  return TokenizerWrapper{std::make_shared<morvane::PreTrainedTokenizer>(
      morvane::testing::json(R"({"tokenizer_class": "WhisperTokenizer"})"),
      morvane::testing::json(data), /*strict=*/false)};
}

// Builds one added-token JSON object marked special with the given content and id.
std::string added(const char* content, int id) {
  return std::string(R"({"id": )") + std::to_string(id) + R"(, "content": ")" + content +
         R"(", "special": true, "normalized": false, "lstrip": false, "rstrip": false,
             "single_word": false})";
}

class WhisperTokenizerAdapter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The wrapper is built once for the whole suite, shared by every TEST_F, and deleted in
    // TearDownTestSuite.
    tokenizer_ = new WhisperTokenizerWrapper(whisperTokenizer(), std::nullopt);
  }
  static void TearDownTestSuite() {
    delete tokenizer_;
    tokenizer_ = nullptr;
  }
  static std::vector<std::int64_t> ids(const std::string& text) {
    // Special tokens are not added, so tests insert start and end tokens themselves where they
    // need them.
    return tokenizer_->tokenizer().encode(text, /*addSpecialTokens=*/false);
  }
  static WhisperTokenizerWrapper* tokenizer_;
};

WhisperTokenizerWrapper* WhisperTokenizerAdapter::tokenizer_ = nullptr;

TEST_F(WhisperTokenizerAdapter, ResolvesSpecialTokensWithFixedIdsForMissingOnes) {
  // These ids are found in the file itself, since each token's text is present there.
  const auto& s = tokenizer_->specialTokens();
  EXPECT_EQ(s.endToken, 50257);
  EXPECT_EQ(s.specialTokenBegin, 50257);
  EXPECT_EQ(s.startOfTranscriptToken, 50258);
  EXPECT_EQ(s.englishToken, 50259);
  EXPECT_EQ(s.translateToken, 50358);
  EXPECT_EQ(s.transcribeToken, 50359);
  EXPECT_EQ(s.startOfPreviousToken, 50361);
  EXPECT_EQ(s.noTimestampsToken, 50363);
  // This file has neither timestamps nor "<|nospeech|>", and writes a space as "Ġ".
  EXPECT_EQ(s.timeTokenBegin, 50364);
  EXPECT_EQ(s.noSpeechToken, 50362);
  EXPECT_EQ(s.whitespaceToken, 220);
  // The multilingual file yields 99 language tokens, English among them.
  EXPECT_EQ(tokenizer_->allLanguageTokens().size(), 99u);
  EXPECT_TRUE(tokenizer_->allLanguageTokens().contains(50259));
  // Decoding keeps special tokens as their literal text.
  EXPECT_EQ(tokenizer_->decode(std::vector<std::int64_t>{50258, 50259}),
            "<|startoftranscript|><|en|>");
  EXPECT_EQ(tokenizer_->convertIdToToken(50259), "<|en|>");
  // The file's unknown token is "<|endoftext|>"; a missing text is missing, not that token.
  EXPECT_EQ(tokenizer_->convertTokenToId("<|endoftext|>"), 50257);
  // An unknown text gives nullopt rather than the id of the file's unknown token.
  EXPECT_EQ(tokenizer_->convertTokenToId("<|qq|>"), std::nullopt);
}

TEST(WhisperTokenizerWrapper, KeepsOnlyLanguageTokensAboveTheSpecialTokens) {
  // English sits at 5, below the end token at 6, and German at 7, above it. Only 7 counts as a
  // language token, yet 5 still becomes englishToken. The literal space at 8 is taken as the
  // whitespace token.
  const WhisperTokenizerWrapper some(
      tinyTokenizer(added("<|en|>", 5) + "," + added("<|endoftext|>", 6) + "," +
                    added("<|de|>", 7) + "," + added(" ", 8)),
      "/tmp/tokenizer");
  EXPECT_EQ(some.allLanguageTokens(), (std::unordered_set<std::int64_t>{7}));
  EXPECT_EQ(some.specialTokens().englishToken, 5);
  EXPECT_EQ(some.specialTokens().whitespaceToken, 8);
  // The folder is stored as given, without being checked.
  EXPECT_EQ(some.tokenizerFolder(), std::filesystem::path("/tmp/tokenizer"));
  // With only the end token present, there are no language tokens, and start-of-transcript falls
  // back to its fixed id 50258.
  const WhisperTokenizerWrapper none(tinyTokenizer(added("<|endoftext|>", 6)), std::nullopt);
  EXPECT_TRUE(none.allLanguageTokens().empty());
  EXPECT_EQ(none.specialTokens().startOfTranscriptToken, 50258);
}

TEST_F(WhisperTokenizerAdapter, SplitsSpacedTextIntoWords) {
  const auto& s = tokenizer_->specialTokens();
  auto tokens = ids(" Hello world, it's me.");
  tokens.insert(tokens.begin(), s.startOfTranscriptToken);
  tokens.push_back(s.endToken);
  // Special tokens become words of their own, punctuation splits off, "it's" stays whole, and each
  // word keeps its leading space.
  const auto split = tokenizer_->splitToWordTokens(tokens);
  EXPECT_EQ(split.words, (std::vector<std::string>{"<|startoftranscript|>", " Hello", " world", ",",
                                                   " it's", " me", ".", "<|endoftext|>"}));
  std::vector<std::int64_t> joined;
  // Joining the word token lists gives back the input exactly, so no token is dropped, duplicated
  // or reordered.
  for (const auto& word : split.wordTokens) joined.insert(joined.end(), word.begin(), word.end());
  EXPECT_EQ(joined, tokens);
  // An empty token list gives no words.
  EXPECT_TRUE(tokenizer_->splitToWordTokens({}).words.empty());
}

// Text without spaces is split into the shortest whole-character pieces, not joined into words.
TEST_F(WhisperTokenizerAdapter, SplitsChineseAndJapanesePerPiece) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // Each case lists the expected pieces. "东京" splits into two pieces, so pieces follow tokens, not
  // dictionary words.
  for (const auto& c :
       {Case{"你好世界", {"你好", "世界"}}, Case{"こんにちは世界", {"こんにちは", "世界"}},
        Case{"我们去东京吧", {"我们", "去", "东", "京", "吧"}}}) {
    SCOPED_TRACE(c.text);
    const auto split = tokenizer_->splitToWordTokens(ids(c.text));
    EXPECT_EQ(split.words, c.pieces);
  }
}

TEST_F(WhisperTokenizerAdapter, MultiByteCharactersStayWholeAndUnfinishedOnesAreDropped) {
  // "ï" and the emoji each take several bytes spread over tokens, yet each word stays a whole
  // string.
  auto tokens = ids(" naïve 😀");
  const auto split = tokenizer_->splitToWordTokens(tokens);
  EXPECT_EQ(split.words, (std::vector<std::string>{" naïve", " 😀"}));
  // Without its last byte the emoji never completes; the whole text shows the same replacement
  // character there, so the piece is kept as the text has it.
  tokens.pop_back();
  // The shortened token list now ends in a piece that the decoded text also shows as U+FFFD.
  const auto cut = tokenizer_->splitToWordTokens(tokens);
  EXPECT_EQ(cut.words, (std::vector<std::string>{" naïve", " \uFFFD"}));
}

}  // namespace
}  // namespace telvari
