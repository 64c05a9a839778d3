// The vocabulary models, the byte tables and the shared readings of special tokens.
#include <gtest/gtest.h>

#include <random>

#include "MorvaneCore/Tokenizers/ByteTables.h"
#include "MorvaneCore/Tokenizers/Models/BPETokenizer.h"
#include "MorvaneCore/Tokenizers/Models/BertTokenizer.h"
#include "MorvaneCore/Tokenizers/Models/UnigramTokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "MorvaneCore/Tokenizers/TokenizerModel.h"
#include "Platform/Text/Utf8.h"
#include "TokenizerTestSupport.h"

namespace morvane {
namespace {

using Texts = std::vector<std::string>;
using testing::json;

// Spot-checks a few fixed entries of the byte table, such as 0x21 staying "!" while 0x20 and 0x0A
// map to other scalars. The loop then requires every one of the 256 entries to be exactly one
// UTF-8 scalar that the decoder maps back to the same byte.
TEST(ByteTablesTest, MapsAndReversesEveryByte) {
  const auto& encoder = byteEncoder();
  EXPECT_EQ(encoder[0x20], "\u0120");
  EXPECT_EQ(encoder[0x0A], "\u010A");
  EXPECT_EQ(encoder[0x21], "!");
  EXPECT_EQ(encoder[0xAD], "\u0143");
  EXPECT_EQ(encoder[0xFF], "\u00FF");
  for (unsigned byte = 0; byte < 256; ++byte) {
    const auto scalar = platform::text::decodeScalar(encoder[byte], 0);
    // The decoded length must cover the whole string, so an entry that held a second scalar after
    // the first would fail here instead of passing the round trip.
    ASSERT_EQ(scalar.length, encoder[byte].size());
    EXPECT_EQ(byteDecoder(scalar.scalar), byte);
  }
  // A scalar that no entry produces, here U+0144, must decode to nullopt rather than to some byte.
  EXPECT_EQ(byteDecoder(U'\u0144'), std::nullopt);
}

// One parameterised case: a name that becomes the generated test's suffix, the error under test,
// and the exact text expected from both description() and what().
struct ErrorTextCase {
  const char* name;
  TokenizerError error;
  const char* description;
};

class TokenizerErrorTest : public ::testing::TestWithParam<ErrorTextCase> {};

// Both accessors must give the same text, so what() cannot drift from description().
TEST_P(TokenizerErrorTest, DescribesItself) {
  EXPECT_EQ(GetParam().error.description(), GetParam().description);
  EXPECT_STREQ(GetParam().error.what(), GetParam().description);
}

using Case = TokenizerError::Case;

// The lambda turns each case's name into the test-name suffix, so names must be unique
// identifiers. The invalidComponent case expects its message alone, with no prefix, unlike
// mismatchedConfig or tooLong.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerErrorTest,
    ::testing::Values(ErrorTextCase{"UnsupportedTokenizer",
                                    TokenizerError::unsupportedTokenizer("Foo"),
                                    "The tokenizer type 'Foo' is not supported."},
                      ErrorTextCase{"TooLong", TokenizerError(Case::tooLong, "3000 tokens"),
                                    "Input is too long: 3000 tokens"},
                      ErrorTextCase{"MismatchedConfig", TokenizerError::mismatchedConfig("x"),
                                    "Tokenizer configuration mismatch: x"},
                      ErrorTextCase{"MissingConfig", TokenizerError(Case::missingConfig),
                                    "Tokenizer configuration is missing."},
                      ErrorTextCase{"MissingTokenizerClass",
                                    TokenizerError(Case::missingTokenizerClassInConfig),
                                    "The tokenizer class is not specified in the configuration."},
                      ErrorTextCase{"MissingVocab", TokenizerError(Case::missingVocab),
                                    "Vocabulary file is missing from the tokenizer configuration."},
                      ErrorTextCase{"MalformedVocab", TokenizerError(Case::malformedVocab),
                                    "The vocabulary file is malformed or corrupted."},
                      ErrorTextCase{"InvalidComponent",
                                    TokenizerError::invalidComponent("No decoders in Sequence"),
                                    "No decoders in Sequence"}),
    [](const auto& info) { return std::string(info.param.name); });

// The unknown token may be a plain string or an object with "content", and a missing key gives
// nullopt. addedTokenAsString takes the same two forms and gives nullopt when the value, or its
// "content", is not a string.
TEST(SpecialTokenReadingTest, UnknownAndAddedTokens) {
  EXPECT_EQ(TokenizerModel::unknownToken(json(R"({"unk_token":{"content":"<unk>"}})")), "<unk>");
  EXPECT_EQ(TokenizerModel::unknownToken(json(R"({"unk_token":"<unk>"})")), "<unk>");
  EXPECT_EQ(TokenizerModel::unknownToken(json("{}")), std::nullopt);
  EXPECT_EQ(addedTokenAsString(json(R"("<s>")")), "<s>");
  EXPECT_EQ(addedTokenAsString(json(R"({"content":"<s>"})")), "<s>");
  EXPECT_EQ(addedTokenAsString(json("3")), std::nullopt);
  EXPECT_EQ(addedTokenAsString(json(R"({"content":3})")), std::nullopt);
}

// Wraps the given model JSON as {"model": ...} and splices it in unescaped, so the argument must
// already be valid JSON. The default config names "<unk>" as the unknown token.
std::unique_ptr<const TokenizingModel> bpe(const char* model, const AddedTokenIds& added = {},
                                           const char* config = R"({"unk_token":"<unk>"})") {
  return BPETokenizer::fromConfig(json(config), json(std::string(R"({"model":)") + model + "}"),
                                  added);
}

// The lowest rank merges first: "l l" (rank 0) joins before "h e" (rank 1), then "he ll" and "hell
// o" build "hello". For "aaa" one left-to-right pass of "a a" gives "aa" and a leftover "a".
TEST(BPETokenizerTest, MergesByRank) {
  const auto model = bpe(
      R"({"vocab":{"hello":0,"aa":1,"a":2,"<unk>":3},"merges":["l l","h e","he ll","hell o","a a"]})");
  EXPECT_EQ(model->tokenize("hello"), Texts{"hello"});
  EXPECT_EQ(model->tokenize("aaa"), (Texts{"aa", "a"}));
  EXPECT_EQ(model->tokenize("a"), Texts{"a"});
  // bpe() returns the final symbols joined by single spaces, so a word that merges completely
  // comes back with no space.
  EXPECT_EQ(dynamic_cast<const BPETokenizer&>(*model).bpe("hello"), "hello");
}

// The merge loop as a plain reading of the rule: the lowest-ranked adjacent pair, all its
// occurrences merged left to right in one pass over the whole word, until no pair ranks.
std::string referenceBpe(const std::vector<std::pair<std::string, std::string>>& merges,
                         const std::string& text) {
  // Starts from one symbol per char, so a multibyte scalar would split into bytes here. The random
  // test below only draws the letters a, b and c.
  std::vector<std::string> word;
  for (char c : text) word.emplace_back(1, c);
  // Scans the whole merge list on every call and keeps the last matching index. It returns nullopt
  // when the pair is never listed.
  const auto rankOf = [&](const std::string& a, const std::string& b) {
    std::optional<size_t> rank;
    for (size_t i = 0; i < merges.size(); ++i) {
      if (merges[i].first == a && merges[i].second == b) rank = i;  // a later duplicate wins
    }
    return rank;
  };
  // Each round finds the lowest rank among all adjacent pairs. A rank names one pair, so which
  // position wins among equal ranks does not change the pair that gets merged.
  while (word.size() > 1) {
    std::optional<size_t> best;
    std::pair<std::string, std::string> pair;
    for (size_t i = 0; i + 1 < word.size(); ++i) {
      const auto rank = rankOf(word[i], word[i + 1]);
      if (rank && (!best || *rank < *best)) {
        best = rank;
        pair = {word[i], word[i + 1]};
      }
    }
    // No adjacent pair has a rank, so the word is final.
    if (!best) break;
    std::vector<std::string> next;
    // Merges are non-overlapping and left to right. With the pair (a, a) and symbols a, a, a, i=0
    // matches and yields "aa", then i=2 copies the last "a".
    for (size_t i = 0; i < word.size();) {
      if (i + 1 < word.size() && word[i] == pair.first && word[i + 1] == pair.second) {
        next.push_back(word[i] + word[i + 1]);
        i += 2;
      } else {
        next.push_back(word[i++]);
      }
    }
    word = std::move(next);
  }
  std::string joined;
  // Joins with single spaces, the same shape bpe() returns, so the two strings compare directly.
  for (const auto& symbol : word) joined += (joined.empty() ? "" : " ") + symbol;
  return joined;
}

// Compares bpe() against the reference on 2000 random strings over a, b and c, of length 0 to 40.
TEST(BPETokenizerTest, MergesLikeRepeatedPassesOverTheWholeWord) {
  // Includes merges listed before the merges that make their parts, repeated pairs and overlapping
  // runs, which a merge loop that works on part of the word at a time would get wrong.
  const std::vector<std::pair<std::string, std::string>> merges{
      {"ab", "ab"}, {"a", "b"},  {"b", "c"},   {"c", "c"}, {"a", "a"},     {"aa", "a"},
      {"ab", "c"},  {"a", "bc"}, {"cc", "ab"}, {"b", "b"}, {"abc", "abc"}, {"aa", "aa"},
      {"b", "c"},   {"c", "a"},  {"ca", "b"},  {"bb", "b"}};
  // Each merge becomes a quoted "a b" string joined by commas. The symbols are plain letters, so
  // nothing needs escaping.
  std::string mergeList;
  for (const auto& [a, b] : merges)
    mergeList += (mergeList.empty() ? "\"" : ",\"") + a + " " + b + "\"";
  // The vocabulary holds only "a", and the reference ignores the vocabulary entirely, so this test
  // requires bpe() output to depend on the merges alone.
  const auto model = bpe((R"({"vocab":{"a":0},"merges":[)" + mergeList + "]}").c_str());
  const auto& concrete = dynamic_cast<const BPETokenizer&>(*model);

  // A fixed seed makes every run draw the same texts for a given standard library. A failing text
  // is printed with the assertion.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // The drawn length may be 0, which covers the empty word.
    for (int length = std::uniform_int_distribution<int>(0, 40)(random); length > 0; --length) {
      text.push_back("abc"[std::uniform_int_distribution<int>(0, 2)(random)]);
    }
    // ASSERT stops at the first mismatch, so a failure reports one text rather than hundreds.
    ASSERT_EQ(concrete.bpe(text), referenceBpe(merges, text)) << text;
  }
}

// With no merges and no vocabulary entry, each UTF-8 byte of "é" becomes a "<0xHH>" token in
// uppercase hex. The unknown token's own text gets no special match.
TEST(BPETokenizerTest, UnknownTextBecomesByteTokens) {
  const auto model = bpe(R"({"vocab":{"<unk>":0,"x":1},"merges":[]})");
  EXPECT_EQ(model->tokenize("\u00E9"), (Texts{"<0xC3>", "<0xA9>"}));
  // The unknown token's own text is spelled out too.
  EXPECT_EQ(model->tokenize("<unk>"), (Texts{"<0x3C>", "<0x75>", "<0x6E>", "<0x6B>", "<0x3E>"}));
  // A string that is not in the vocabulary converts to the unknown id, 0 here.
  EXPECT_EQ(model->convertTokenToId("nothing"), 0);
}

TEST(BPETokenizerTest, LaterMergeOfTheSamePairWins) {
  // "b c" ranks 0 and 3, so "a b" (rank 1) merges first and "bc" never forms.
  const auto model =
      bpe(R"({"vocab":{"ab":0,"c":1,"bc":2},"merges":["b c","a b","x y",["b","c"]]})");
  // One merge list may mix the "a b" string form with the two-element array form. "x y" names
  // symbols that are not in the vocabulary and is still accepted.
  EXPECT_EQ(model->tokenize("abc"), (Texts{"ab", "c"}));
}

TEST(BPETokenizerTest, MergePairsCompareByCanonicalEquivalence) {
  // The merge is written with a precomposed e-acute; the input spells it as e plus a combining
  // accent.
  const auto model = bpe(
      R"({"vocab":{"\u00E9t\u00E9":0,"e\u0301te\u0301":1},"merges":["\u00E9 t","\u00E9t \u00E9"]})");
  // The output keeps the input's decomposed spelling, which is also a vocabulary entry, even
  // though the merges were written precomposed.
  EXPECT_EQ(model->tokenize("e\u0301te\u0301"), Texts{"e\u0301te\u0301"});
}

// An added token's id replaces the vocabulary's id in both directions, so 9 converts back to "<s>"
// while 5 is no longer what "<s>" gives.
TEST(BPETokenizerTest, AddedTokenOverridesVocabularyId) {
  const auto model = bpe(R"({"vocab":{"<s>":5},"merges":[]})", {{"<s>", 9}});
  EXPECT_EQ(model->convertTokenToId("<s>"), 9);
  EXPECT_EQ(model->convertIdToToken(9), "<s>");
}

// Special tokens are read from the config in either string or {"content"} form and resolved to
// vocabulary ids. fuse_unk is also taken from the config.
TEST(BPETokenizerTest, SpecialTokensFromConfiguration) {
  const auto model = bpe(
      R"({"vocab":{"<s>":1,"</s>":2,"<unk>":0},"merges":[]})", {},
      R"({"unk_token":{"content":"<unk>"},"bos_token":"<s>","eos_token":{"content":"</s>"},"fuse_unk":true})");
  EXPECT_EQ(model->unknownTokenId(), 0);
  EXPECT_EQ(model->bosTokenId(), 1);
  EXPECT_EQ(model->eosToken(), "</s>");
  EXPECT_EQ(model->eosTokenId(), 2);
  EXPECT_TRUE(model->fuseUnknownTokens());
}

// A file with no merges throws; the case is not checked here. A file with no vocab must throw
// missingVocab. A merge string without a space and an empty merge array both throw.
TEST(BPETokenizerTest, MalformedFiles) {
  EXPECT_THROW(bpe(R"({"vocab":{}})"), TokenizerError);
  try {
    bpe(R"({"merges":[]})");
    // Reached only when bpe() returned normally, which fails the test.
    FAIL();
  } catch (const TokenizerError& error) {
    EXPECT_EQ(error.errorCase(), TokenizerError::Case::missingVocab);
  }
  EXPECT_THROW(bpe(R"({"vocab":{},"merges":["ab"]})"), TokenizerError);
  EXPECT_THROW(bpe(R"({"vocab":{},"merges":[[]]})"), TokenizerError);
}

// ---- WordPiece

std::unique_ptr<const TokenizingModel> wordPiece(const char* vocab, const char* config = "{}") {
  // Wraps the vocab as model.vocab with no added tokens. The default empty config leaves
  // do_lower_case unset.
  return BertTokenizer::fromConfig(json(config),
                                   json(std::string(R"({"model":{"vocab":)") + vocab + "}}"), {});
}

// With lowercasing on, the accent is dropped too, so "Héllo" becomes "hello". Punctuation,
// including "$", splits into its own tokens while "[CLS]" stays whole. The last case expects a
// newline to stay inside a word while a tab splits.
TEST(BertTokenizerTest, BasicTokenizerSplitsWordsAndPunctuation) {
  const BasicTokenizer basic(/*doLowerCase=*/true);
  EXPECT_EQ(basic.tokenize("H\u00E9llo, World!"), (Texts{"hello", ",", "world", "!"}));
  EXPECT_EQ(basic.tokenize(" [CLS] a$b"), (Texts{"[CLS]", "a", "$", "b"}));
  EXPECT_EQ(basic.tokenize("a\nb\tc"), (Texts{"a\nb", "c"}));
}

// Greedy longest match from the left gives "un", then "##aff", then "##able". Without "##aff" the
// rest of the word cannot be covered, and the whole word becomes one "[UNK]" rather than partial
// pieces. The two CJK characters come out as separate words.
TEST(BertTokenizerTest, CutsLongestPieces) {
  EXPECT_EQ(wordPiece(R"({"un":0,"##aff":1,"##able":2,"[UNK]":3})")->tokenize("unaffable"),
            (Texts{"un", "##aff", "##able"}));
  EXPECT_EQ(wordPiece(R"({"un":0,"##able":2,"[UNK]":3})")->tokenize("unaffable"), Texts{"[UNK]"});
  EXPECT_EQ(wordPiece(R"({"[UNK]":0,"\u4E2D":1,"\u6587":2})")->tokenize("\u4E2D\u6587"),
            (Texts{"\u4E2D", "\u6587"}));
}

// A word of 101 scalars becomes one "[UNK]" without being cut. At 100 it is cut into "a" followed
// by 99 "##a" pieces.
TEST(BertTokenizerTest, WordLengthLimit) {
  const auto model = wordPiece(R"({"a":0,"##a":1,"[UNK]":2})");
  EXPECT_EQ(model->tokenize(std::string(101, 'a')), Texts{"[UNK]"});
  EXPECT_EQ(model->tokenize(std::string(100, 'a')).size(), 100u);
}

TEST(BertTokenizerTest, VocabularyComparesExactScalars) {
  // A canonically equivalent spelling is another token.
  const auto model =
      wordPiece(R"({"caf\u00E9":0,"[UNK]":1,"e":2,"##\u0301":3})", R"({"do_lower_case":false})");
  // No piece starts "cafe", so the decomposed word cannot be covered and becomes "[UNK]".
  EXPECT_EQ(model->tokenize("cafe\u0301"), Texts{"[UNK]"});
  EXPECT_EQ(model->convertTokenToId("cafe\u0301"), 1);
  EXPECT_EQ(model->convertTokenToId("caf\u00E9"), 0);
  // Pieces are cut at scalars, so a mark after a letter is a piece of its own.
  EXPECT_EQ(model->tokenize("e\u0301"), (Texts{"e", "##\u0301"}));
}

// ---- Unigram

std::unique_ptr<const TokenizingModel> unigram(const char* vocab, int unkId = 0) {
  // The vocab is an array of [piece, score] pairs whose ids are their positions. The config names
  // "</s>" as the end-of-sequence token.
  return UnigramTokenizer::fromConfig(json(R"({"eos_token":"</s>"})"),
                                      json(std::string(R"({"model":{"unk_id":)") +
                                           std::to_string(unkId) + R"(,"vocab":)" + vocab + "}}"),
                                      {});
}

// The chosen path has the highest total score: "ab" at -1.5 beats "a" plus "b" at -2. Empty input
// gives no tokens.
TEST(UnigramTokenizerTest, BestScoringPath) {
  EXPECT_EQ(unigram(R"([["<unk>",0],["a",-1],["b",-1],["ab",-1.5]])")->tokenize("ab"), Texts{"ab"});
  // Both paths score -2; the piece inserted first into the end position wins the tie.
  EXPECT_EQ(unigram(R"([["<unk>",0],["a",-1],["b",-1],["ab",-2]])")->tokenize("ab"), Texts{"ab"});
  EXPECT_EQ(unigram(R"([["<unk>",0],["a",-1]])")->tokenize(""), Texts{});
}

TEST(UnigramTokenizerTest, UncoveredCharactersAreUnknown) {
  const auto model = unigram(R"([["<unk>",0],["a",-1],["</s>",0]])");
  // "x" and "y" have no piece and come out as separate tokens keeping their own text, even though
  // fuseUnknownTokens reports true below.
  EXPECT_EQ(model->tokenize("axy"), (Texts{"a", "x", "y"}));
  EXPECT_EQ(model->convertTokenToId("x"), 0);
  EXPECT_TRUE(model->fuseUnknownTokens());
  // The end-of-sequence id is "</s>"'s position, 2; ids below 0 or past the last piece give
  // nullopt.
  EXPECT_EQ(model->eosTokenId(), 2);
  EXPECT_EQ(model->convertIdToToken(-1), std::nullopt);
  EXPECT_EQ(model->convertIdToToken(3), std::nullopt);
}

TEST(UnigramTokenizerTest, CutsAtScalars) {
  const auto model = unigram(R"([["<unk>",0],["k",-1],["e",-1]])");
  // A skin-tone modifier or a combining mark after a known letter is unknown on its own.
  EXPECT_EQ(model->tokenize("k\U0001F3FB"), (Texts{"k", "\U0001F3FB"}));
  EXPECT_EQ(model->tokenize("e\u0301k"), (Texts{"e", "\u0301", "k"}));
}

TEST(UnigramTokenizerTest, ScoresKeepDoublePrecision) {
  // In float, -1e-8 vanishes beside -1 and both cuts would tie; the first ("aa" alone) would win.
  const auto model = unigram(R"([["<unk>",0],["a",-0.5],["aa",-1.00000001]])");
  // "a" plus "a" totals -1.0, which beats "aa" only by 1e-8, a margin that double keeps.
  EXPECT_EQ(model->tokenize("aa"), (Texts{"a", "a"}));
}

// With scores 1000 and 3, minScore is 3. With 1000 and 1001 it is 999, below both. The unknown
// piece then scores 989, which is 10 under that minScore.
TEST(UnigramTokenizerTest, ScoresAndUnknownPiece) {
  const auto model = unigram(R"([["<unk>",1000],["a",3]])");
  const auto& concrete = dynamic_cast<const UnigramTokenizer&>(*model);
  EXPECT_EQ(concrete.minScore(), 3.0f);
  const auto high = unigram(R"([["<unk>",1000],["a",1001]])");
  EXPECT_EQ(dynamic_cast<const UnigramTokenizer&>(*high).minScore(), 999.0f);
  EXPECT_EQ(dynamic_cast<const UnigramTokenizer&>(*high).unknownPiece().score, 989.0f);
}

TEST(UnigramTokenizerTest, MalformedVocabularies) {
  // Fails the test if build returns; otherwise it checks the thrown case. Other exception types
  // escape.
  const auto expectCase = [](const std::function<void()>& build, TokenizerError::Case expected) {
    try {
      build();
      FAIL() << "built";
    } catch (const TokenizerError& error) {
      EXPECT_EQ(error.errorCase(), expected);
    }
  };
  // A piece without a score and an unk_id past the one-piece vocab are malformed. A vocab given as
  // an object is treated as missing.
  expectCase([] { unigram(R"([["a"]])"); }, TokenizerError::Case::malformedVocab);
  expectCase([] { unigram(R"([["a",1]])", 1); }, TokenizerError::Case::malformedVocab);
  expectCase([] { unigram(R"({"a":1})"); }, TokenizerError::Case::missingVocab);
  expectCase(
      [] {
        // A model with no unk_id counts as malformed.
        UnigramTokenizer::fromConfig(json("{}"), json(R"({"model":{"vocab":[["a",1]]}})"), {});
      },
      TokenizerError::Case::malformedVocab);
}

}  // namespace
}  // namespace morvane
