// The whole pipeline from small hand-made tokenizer files.
#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <sstream>

#include "MorvaneCore/Tokenizers/LlamaPreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizerClasses.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Text/TextError.h"
#include "TokenizerTestSupport.h"

namespace morvane {
namespace {

using Texts = std::vector<std::string>;
using Ids = std::vector<TokenId>;
using testing::json;

// config stands for tokenizer_config.json and data for tokenizer.json. strict defaults to true, so
// an unregistered class throws instead of falling back.
PreTrainedTokenizer make(const std::string& config, const std::string& data, bool strict = true) {
  return PreTrainedTokenizer(json(config), json(data), strict);
}

// Returns the case of a thrown TokenizerError. If nothing is thrown, it records a failure and
// returns tooLong. Other exception types propagate.
TokenizerError::Case errorCaseOf(const std::function<void()>& build) {
  try {
    build();
  } catch (const TokenizerError& error) {
    return error.errorCase();
  }
  ADD_FAILURE() << "no error";
  return TokenizerError::Case::tooLong;
}

// ---- WordPiece with the BERT normalizer

const char* const bertData = R"({
  "added_tokens":[{"id":0,"content":"[PAD]","special":true},{"id":1,"content":"[UNK]","special":true},
                  {"id":2,"content":"[CLS]","special":true},{"id":3,"content":"[SEP]","special":true}],
  "normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":true},
  "pre_tokenizer":{"type":"BertPreTokenizer"},
  "post_processor":{"type":"TemplateProcessing",
    "single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},{"Sequence":{"id":"A","type_id":0}},{"SpecialToken":{"id":"[SEP]","type_id":0}}],
    "pair":[]},
  "decoder":{"type":"WordPiece","prefix":"##","cleanup":true},
  "model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":100,
    "vocab":{"[PAD]":0,"[UNK]":1,"[CLS]":2,"[SEP]":3,"hello":4,",":5,"world":6,"!":7,"\uC548\uB155":8,"##\uD558\uC138\uC694":9,
             "cafe":10,"un":11,"##aff":12,"##able":13,"\u110B":14,"##\u1161":15,"##\u11AB":16}}})";

TEST(WordPieceTokenizerFileTest, EncodesAndDecodes) {
  const auto tokenizer =
      make(R"({"tokenizer_class":"BertTokenizerFast","do_lower_case":true})", bertData);
  // The normalizer lowercases and drops the accent, so "Héllo" becomes "hello" and "WORLD" becomes
  // "world".
  EXPECT_EQ(tokenizer.tokenize("H\u00E9llo, WORLD!"), (Texts{"hello", ",", "world", "!"}));
  // The template wraps the sequence in "[CLS]" (2) and "[SEP]" (3).
  EXPECT_EQ(tokenizer.encode("Hello, world!"), (Ids{2, 4, 5, 6, 7, 3}));
  // The normalizer leaves Hangul decomposed into jamo, which the vocabulary matches exactly: the
  // precomposed pieces are never found.
  EXPECT_EQ(tokenizer.encode("\uC548", false), (Ids{14, 15, 16}));
  EXPECT_EQ(tokenizer.encode("\uC548\uB155\uD558\uC138\uC694", false), (Ids{1}));
  // "xyz" has no pieces and becomes "[UNK]" (1). Passing false leaves out "[CLS]" and "[SEP]".
  EXPECT_EQ(tokenizer.encode("unaffable xyz", false), (Ids{11, 12, 13, 1}));
  // Skipping drops ids 2 and 3. The WordPiece decoder's cleanup joins "," and "!" to the preceding
  // word.
  EXPECT_EQ(tokenizer.decode({2, 4, 5, 6, 7, 3}, /*skipSpecialTokens=*/true), "hello, world!");
  // The "##" piece joins its predecessor without a space, giving back the precomposed vocabulary
  // text.
  EXPECT_EQ(tokenizer.decode({8, 9}), "\uC548\uB155\uD558\uC138\uC694");
}

// ---- Unigram with the Precompiled normalizer and Metaspace

const char* const unigramData = R"({
  "added_tokens":[{"id":0,"content":"<unk>","special":true},{"id":1,"content":"</s>","special":true}],
  "normalizer":{"type":"Precompiled","precompiled_charsmap":"AAAA"},
  "pre_tokenizer":{"type":"Metaspace","replacement":"\u2581","add_prefix_space":true,"prepend_scheme":"always"},
  "post_processor":{"type":"TemplateProcessing","single":[{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"</s>"}}],"pair":[]},
  "decoder":{"type":"Metaspace","replacement":"\u2581","add_prefix_space":true},
  "model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0.0],["</s>",0.0],["\u2581",-2.0],["\u2581ab",-4.0],
           ["a",-2.0],["b",-2.0],["\u2581AB",-3.0],["\u2581x",-1.0]]}})";

TEST(UnigramTokenizerFileTest, EncodesAndDecodes) {
  const auto tokenizer =
      make(R"({"tokenizer_class":"XLMRobertaTokenizer","eos_token":"</s>"})", unigramData);
  // Fullwidth letters become ASCII first; "▁ab" (-4) beats "▁" "a" "b" (-6).
  EXPECT_EQ(tokenizer.tokenize("ab \uFF21\uFF22"), (Texts{"\u2581ab", "\u2581AB"}));
  // "x" becomes "▁x" (7), and the template appends "</s>" (1).
  EXPECT_EQ(tokenizer.encode("x"), (Ids{7, 1}));
  // Uncovered characters fuse into one unknown token.
  EXPECT_EQ(tokenizer.tokenize("ab zz"), (Texts{"\u2581ab", "\u2581", "z"}));
  // The Metaspace decoder turns each "▁" into a space and drops the one at the start.
  EXPECT_EQ(tokenizer.decode({3, 6}), "ab AB");
}

TEST(UnigramTokenizerFileTest, ScoreTieKeepsTheFirstInsertedPiece) {
  const auto tokenizer = make(R"({"tokenizer_class":"T5TokenizerFast"})", R"({
    "model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0],["a",-1],["b",-1],["ab",-2]]}})");
  // "ab" alone and "a" plus "b" both total -2, and the expected result is the single piece "ab"
  // (3).
  EXPECT_EQ(tokenizer.encode("ab"), Ids{3});
}

// ---- Llama-style files

const char* const llamaData = R"({
  "added_tokens":[{"id":1,"content":"<s>","special":true},{"id":2,"content":"</s>","special":true}],
  "normalizer":{"type":"Sequence","normalizers":[{"type":"Prepend","prepend":"\u2581"},
                {"type":"Replace","pattern":{"String":" "},"content":"\u2581"}]},
  "post_processor":null,
  "decoder":{"type":"Sequence","decoders":[{"type":"Replace","pattern":{"String":"\u2581"},"content":" "},
             {"type":"ByteFallback"},{"type":"Fuse"},{"type":"Strip","content":" ","start":1,"stop":0}]},
  "model":{"type":"BPE","vocab":{"<unk>":0,"<s>":1,"</s>":2,"\u2581":3,"hi":4,"h":5,"i":6,"\u2581hi":7,"<0x21>":8},
           "merges":["h i"]}})";

TEST(LlamaTokenizerFileTest, NonLegacyUsesMetaspace) {
  const LlamaPreTrainedTokenizer tokenizer(
      json(
          R"({"tokenizer_class":"LlamaTokenizerFast","legacy":false,"add_bos_token":true,"bos_token":"<s>","unk_token":"<unk>"})"),
      json(llamaData), /*strict=*/true);
  EXPECT_FALSE(tokenizer.isLegacy());
  // Only "h i" is a merge, so "▁hi" (7) never forms and "▁" stays on its own.
  EXPECT_EQ(tokenizer.tokenize("hi"), (Texts{"\u2581", "hi"}));
  // The added token "<s>" is split off first, and no "▁" is put before the text after it.
  EXPECT_EQ(tokenizer.tokenize("<s>hi"), (Texts{"<s>", "hi"}));
  // add_bos_token prepends 1. "!" has no vocabulary entry and falls back to the byte token
  // "<0x21>" (8).
  EXPECT_EQ(tokenizer.encode("hi!"), (Ids{1, 3, 4, 8}));
  // The decoder sequence turns "▁" back into a space, turns "<0x21>" into "!", fuses the pieces
  // and strips the single leading space.
  EXPECT_EQ(tokenizer.decode({1, 3, 4, 8}, /*skipSpecialTokens=*/true), "hi!");
}

TEST(LlamaTokenizerFileTest, LegacyKeepsTheNormalizer) {
  const LlamaPreTrainedTokenizer tokenizer(
      json(
          R"({"tokenizer_class":"LlamaTokenizer","add_bos_token":true,"add_eos_token":true,"bos_token":"<s>",
               "eos_token":{"content":"</s>"},"unk_token":"<unk>"})"),
      json(llamaData), /*strict=*/true);
  // This config has no "legacy" key, and the tokenizer reports itself as legacy.
  EXPECT_TRUE(tokenizer.isLegacy());
  // The normalizer's prepended "▁" gives 3. add_eos_token appends 2, with eos_token given in
  // {"content"} form.
  EXPECT_EQ(tokenizer.encode("hi"), (Ids{1, 3, 4, 2}));
}

TEST(LlamaTokenizerFileTest, DerivedTemplate) {
  // A config that asks for neither token leaves the existing post-processor alone and returns
  // nullopt.
  EXPECT_EQ(maybeUpdatePostProcessor(
                json("{}"), json(R"({"type":"TemplateProcessing","single":[],"pair":[]})")),
            std::nullopt);
  const auto derived =
      maybeUpdatePostProcessor(json(R"({"add_bos_token":true,"bos_token":"<s>"})"), json("null"));
  ASSERT_TRUE(derived.has_value());
  // Each sequence is preceded by the bos token. The second sequence and its bos carry type_id 1.
  EXPECT_EQ(*derived, json(R"({"type":"TemplateProcessing",
    "single":[{"SpecialToken":{"id":"<s>","type_id":0}},{"Sequence":{"id":"A","type_id":0}}],
    "pair":[{"SpecialToken":{"id":"<s>","type_id":0}},{"Sequence":{"id":"A","type_id":0}},
            {"SpecialToken":{"id":"<s>","type_id":1}},{"Sequence":{"id":"B","type_id":1}}]})"));
  try {
    maybeUpdatePostProcessor(json(R"({"add_bos_token":true})"), json("null"));
    FAIL();
  } catch (const TokenizerError& error) {
    // Asking for bos without naming bos_token throws mismatchedConfig with this exact text.
    EXPECT_STREQ(error.what(),
                 "Tokenizer configuration mismatch: add_bos_token is True but bos_token is nil");
  }
  EXPECT_EQ(errorCaseOf(
                [] { maybeUpdatePostProcessor(json(R"({"add_eos_token":true})"), json("null")); }),
            TokenizerError::Case::mismatchedConfig);
  // The registry holds exactly one class, LlamaTokenizer.
  EXPECT_EQ(PreTrainedTokenizerClasses::tokenizerClasses().size(), 1u);
  EXPECT_TRUE(PreTrainedTokenizerClasses::tokenizerClasses().contains("LlamaTokenizer"));
}

// ---- added tokens

std::string byteLevelData(const std::string& addedTokens) {
  return R"({"added_tokens":)" + addedTokens + R"(,
    "pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false},
    "decoder":{"type":"ByteLevel"},
    "model":{"type":"BPE","vocab":{"x":0,"y":1,"\u0120":2,"\u0120x":3,"<":4,"a":5,"b":6,">":7},"merges":["\u0120 x"]}})";
}

// The class name ends in "Fast", which ModelSelection shows is dropped before the class is looked
// up.
const char* const gptConfig = R"({"tokenizer_class":"GPT2TokenizerFast"})";

TEST(AddedTokensTest, LongestTokenFirst) {
  const auto tokenizer =
      make(gptConfig, byteLevelData(R"([{"id":10,"content":"<a>"},{"id":11,"content":"<ab>"}])"));
  // At a position where both match, the longer "<ab>" wins over "<a>".
  EXPECT_EQ(tokenizer.tokenize("x<ab>y"), (Texts{"x", "<ab>", "y"}));
  EXPECT_EQ(tokenizer.encode("x<a>y<ab>"), (Ids{0, 10, 1, 11}));
}

TEST(AddedTokensTest, StripFlagsSwallowWhiteSpace) {
  const auto tokenizer =
      make(gptConfig, byteLevelData(R"([{"id":10,"content":"<t>","lstrip":true,"rstrip":true}])"));
  EXPECT_EQ(tokenizer.tokenize("x <t>  y"), (Texts{"x", "<t>", "y"}));
  const auto plain = make(gptConfig, byteLevelData(R"([{"id":10,"content":"<t>"}])"));
  EXPECT_EQ(plain.tokenize("x <t> y"), (Texts{"x", "\u0120", "<t>", "\u0120", "y"}));
}

TEST(AddedTokensTest, SingleWordTokensNeedWordBoundaries) {
  const auto tokenizer =
      make(gptConfig, byteLevelData(R"([{"id":10,"content":"ab","single_word":true}])"));
  // A single_word token matches only at word boundaries. Inside "xab" it is ignored, so "a" and
  // "b" come out as ordinary pieces.
  EXPECT_EQ(tokenizer.tokenize("x ab"), (Texts{"x", "\u0120", "ab"}));
  EXPECT_EQ(tokenizer.tokenize("xab"), (Texts{"x", "a", "b"}));
}

TEST(AddedTokensTest, TokensWithoutAnIdAreSplitOffButReadAsText) {
  const auto tokenizer =
      make(gptConfig, byteLevelData(R"([{"content":"<ab>"},{"id":10,"content":"<t>"}])"));
  // An added token without an id is still split off, but it is then tokenized as ordinary text,
  // giving ids 4 to 7.
  EXPECT_EQ(tokenizer.tokenize("x<ab>y<t>"), (Texts{"x", "<", "a", "b", ">", "y", "<t>"}));
  EXPECT_EQ(tokenizer.encode("x<ab>y<t>"), (Ids{0, 4, 5, 6, 7, 1, 10}));
}

TEST(AddedTokensTest, EmptyContentMatchesNothing) {
  const auto tokenizer =
      make(gptConfig, byteLevelData(R"([{"id":10,"content":""},{"id":11,"content":"<t>"}])"));
  // The empty-content entry never matches, and the other added token still splits.
  EXPECT_EQ(tokenizer.tokenize("x<t>y"), (Texts{"x", "<t>", "y"}));
}

TEST(AddedTokensTest, LargeSetsStillSplit) {
  // An alternation of this many literals exceeds what a regular-expression engine compiles.
  std::string added = "[";
  // Ids run from 100 to 30099, so "<|tok_i|>" has id 100 + i.
  for (int i = 0; i < 30000; ++i) {
    if (i > 0) added += ",";
    added += R"({"id":)" + std::to_string(100 + i) + R"(,"content":"<|tok_)" + std::to_string(i) +
             R"(|>","special":true})";
  }
  added += "]";
  const auto tokenizer = make(gptConfig, byteLevelData(added));
  EXPECT_EQ(tokenizer.encode("x<|tok_29999|>y<|tok_7|>"), (Ids{0, 30099, 1, 107}));
  // Decoding with skipSpecialTokens drops the special token and keeps the text around it.
  EXPECT_EQ(tokenizer.decode({0, 30099, 1}, /*skipSpecialTokens=*/true), "xy");
}

TEST(PreTrainedTokenizerTest, ConcurrentEncodesAgreeWithTheReference) {
  // One tokenizer shared by several threads at once, its piece cache filling while they read it.
  const std::filesystem::path folder = testing::whisperTokenizerFolder();
  const PreTrainedTokenizer tokenizer(testing::configFromFile(folder / "tokenizer_config.json"),
                                      testing::configFromFile(folder / "tokenizer.json"),
                                      /*strict=*/true);
  std::vector<std::pair<std::string, Ids>> rows;
  std::istringstream lines(testing::readFile(folder / "expected.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto row = nlohmann::json::parse(line);
    // Only text and ids are read, so the encodes below pass addSpecialTokens false to match.
    rows.emplace_back(row["text"].get<std::string>(), row["ids"].get<Ids>());
  }
  // A non-empty rows vector is also required by the modulo below.
  ASSERT_FALSE(rows.empty());

  constexpr int threads = 6;
  // The latch holds every thread until all have arrived, so the encodes overlap as much as
  // possible.
  std::latch start(threads);
  platform::TaskGroup group;
  for (int t = 0; t < threads; ++t) {
    group.addTask([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < 20; ++round) {
        // Each thread starts at a different row, t + round modulo the row count, so threads encode
        // the same and different texts at overlapping times.
        const auto& [text, ids] = rows[static_cast<size_t>(t + round) % rows.size()];
        EXPECT_EQ(tokenizer.encode(text, /*addSpecialTokens=*/false), ids) << text;
      }
    });
  }
  // Waits for every task and rethrows an exception thrown by one.
  group.waitForAllThrowing();
}

// ---- model selection, decoding and clean-up

TEST(PreTrainedTokenizerTest, ModelSelection) {
  // A config without tokenizer_class fails with missingTokenizerClassInConfig.
  EXPECT_EQ(errorCaseOf([] { make("{}", byteLevelData("[]")); }),
            TokenizerError::Case::missingTokenizerClassInConfig);
  try {
    make(R"({"tokenizer_class":"FooTokenizerFast"})", byteLevelData("[]"));
    FAIL();
  } catch (const TokenizerError& error) {
    EXPECT_EQ(error.errorCase(), TokenizerError::Case::unsupportedTokenizer);
    // The message names the class with its "Fast" suffix removed.
    EXPECT_STREQ(error.what(), "The tokenizer type 'FooTokenizer' is not supported.");
  }
  ::testing::internal::CaptureStdout();
  // With strict false, an unregistered class falls back to plain BPE and prints this exact warning
  // to stdout.
  const auto fallback =
      make(R"({"tokenizer_class":"FooTokenizerFast"})", byteLevelData("[]"), /*strict=*/false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Tokenizer model class FooTokenizer is not registered, falling back to a "
            "standard BPE implementation.\n");
  EXPECT_EQ(fallback.encode("x x"), (Ids{0, 3}));
}

TEST(PreTrainedTokenizerTest, DecodingSkipsOnlySpecialTokensAndCleansUp) {
  const auto tokenizer = make(gptConfig, R"({
    "added_tokens":[{"id":10,"content":"<s>","special":true},{"id":11,"content":"<m>","special":false}],
    "model":{"type":"BPE","vocab":{"Hello":0," ,":1," world":2," .":3},"merges":[]}})");
  // Without skipping, both added tokens stay and the unknown id 999 adds nothing. Cleanup removes
  // the spaces before "," and ".".
  EXPECT_EQ(tokenizer.decode({10, 0, 1, 2, 3, 11, 999}), "<s>Hello, world.<m>");
  // Only "<s>", marked special, is skipped; "<m>" stays.
  EXPECT_EQ(tokenizer.decode({10, 0, 11, 999}, /*skipSpecialTokens=*/true), "Hello<m>");
  const auto raw =
      make(R"({"tokenizer_class":"GPT2Tokenizer","clean_up_tokenization_spaces":false})", R"({
    "model":{"type":"BPE","vocab":{"Hello":0," ,":1},"merges":[]}})");
  // With clean_up_tokenization_spaces false, the space before "," is kept.
  EXPECT_EQ(raw.decode({0, 1}), "Hello ,");
}

TEST(PreTrainedTokenizerTest, FusesRunsOfUnknownTokens) {
  const auto tokenizer =
      make(R"({"tokenizer_class":"GPT2Tokenizer","unk_token":"<unk>","fuse_unk":true})", R"({
    "model":{"type":"BPE","vocab":{"<unk>":0,"a":5},"merges":[]}})");
  // The run of unknown bytes from both leading "é" fuses into one token shown with its first
  // byte's text. The last "é" becomes a second token because "a" breaks the run.
  EXPECT_EQ(tokenizer.tokenize("\u00E9\u00E9a\u00E9"), (Texts{"<0xC3>", "a", "<0xC3>"}));
  EXPECT_EQ(tokenizer.encode("\u00E9\u00E9a\u00E9"), (Ids{0, 5, 0}));
}

TEST(PreTrainedTokenizerTest, EmptyInputGivesOnlyWhatThePostProcessorAdds) {
  const auto tokenizer = make(gptConfig, R"({
    "post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"x"}},{"Sequence":{"id":"A"}}],"pair":[]},
    "model":{"type":"BPE","vocab":{"x":0},"merges":[]}})");
  EXPECT_EQ(tokenizer.tokenize(""), Texts{});
  // Empty input yields only the template's "x" (0), and nothing at all when special tokens are
  // off.
  EXPECT_EQ(tokenizer.encode(""), Ids{0});
  EXPECT_EQ(tokenizer.encode("", false), Ids{});
}

TEST(PreTrainedTokenizerTest, TextThatIsNotUtf8IsRefused) {
  // Whatever the components: without a normalizer or pre-tokenizer, and with the byte-level ones.
  const auto plain = make(gptConfig, R"({"model":{"type":"BPE","vocab":{"x":0},"merges":[]}})");
  const auto byteLevel = make(gptConfig, byteLevelData(R"([{"id":10,"content":"<t>"}])"));
  for (const PreTrainedTokenizer* tokenizer : {&plain, &byteLevel}) {
    for (const std::string& text :
         {std::string("x\xFF"), std::string("<t>\xC3"), std::string("\xED\xA0\x80x")}) {
      try {
        tokenizer->encode(text);
        // ADD_FAILURE lets the loop go on to the remaining inputs. An exception of another type
        // escapes and fails the test.
        ADD_FAILURE() << "encoded " << text;
      } catch (const platform::text::TextError& error) {
        EXPECT_EQ(error.errorCase(), platform::text::TextError::Case::illFormedUtf8);
      }
    }
  }
  // A tokenizer that refused bad input still encodes valid text.
  EXPECT_EQ(plain.encode("x"), Ids{0});
}

TEST(PreTrainedTokenizerTest, ComponentErrorsFailConstruction) {
  // An unknown decoder type fails construction with invalidComponent. A model without a vocab
  // fails with missingVocab.
  EXPECT_EQ(errorCaseOf([] {
              make(gptConfig, R"({"decoder":{"type":"Foo"},"model":{"vocab":{},"merges":[]}})");
            }),
            TokenizerError::Case::invalidComponent);
  EXPECT_EQ(errorCaseOf([] { make(gptConfig, R"({"model":{"merges":[]}})"); }),
            TokenizerError::Case::missingVocab);
}

}  // namespace
}  // namespace morvane
