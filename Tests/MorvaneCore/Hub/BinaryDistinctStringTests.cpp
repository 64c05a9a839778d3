/*
 * Tests a string type that compares, hashes and orders by its UTF-16 code units rather than by
 * Unicode equivalence, yet counts, indexes and slices by character, together with a dictionary
 * keyed by it. The precomposed and decomposed forms, built once at namespace scope, are the pair
 * that must never collapse into one key.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_map>

#include "MorvaneCore/Hub/BinaryDistinctDictionary.h"
#include "MorvaneCore/Hub/BinaryDistinctString.h"

namespace morvane {
namespace {

const BinaryDistinctString precomposed(u"\u00E9");
const BinaryDistinctString decomposed(u"e\u0301");

TEST(BinaryDistinctStringTests, NormalisationVariantsStayDistinctKeys) {
  EXPECT_NE(precomposed, decomposed);
  EXPECT_EQ(precomposed, BinaryDistinctString("\xC3\xA9"));
  // The two forms hash apart, so the map keeps both entries, and a key built from UTF-8 bytes
  // finds the decomposed entry.
  std::unordered_map<BinaryDistinctString, int> keys{{precomposed, 1}, {decomposed, 2}};
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.at(BinaryDistinctString("e\xCC\x81")), 2);
}

struct OrderCase {
  const char* name;
  BinaryDistinctString smaller;
  BinaryDistinctString larger;
};

class Ordering : public testing::TestWithParam<OrderCase> {};

// Each row checks <, <=, > and irreflexivity together, so all the operators must agree on one
// ordering.
TEST_P(Ordering, ComparesUnsignedUnits) {
  const auto& [name, smaller, larger] = GetParam();
  EXPECT_LT(smaller, larger);
  EXPECT_FALSE(larger < smaller);
  EXPECT_LE(smaller, larger);
  EXPECT_GT(larger, smaller);
  EXPECT_FALSE(smaller < smaller);
}

// Rows show that a prefix sorts before its extensions and that units compare as unsigned values,
// so "B" sorts before "a".
INSTANTIATE_TEST_SUITE_P(
    BinaryDistinctStringTests, Ordering,
    testing::Values(
        OrderCase{"FirstUnitDecides", "ab", "b"}, OrderCase{"PrefixIsSmaller", "a", "ab"},
        OrderCase{"CapitalBeforeSmall", "B", "a"}, OrderCase{"EmptyFirst", "", "a"},
        // Units decide, not code points: a surrogate sorts above U+D7FF and below U+FFFF.
        OrderCase{"SurrogateAboveD7FF", BinaryDistinctString(u"\uD7FF"),
                  BinaryDistinctString(u"\U0001F600")},
        OrderCase{"SurrogateBelowFFFF", BinaryDistinctString(u"\U0001F600"),
                  BinaryDistinctString(u"\uFFFF")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryDistinctStringTests, EmptyValueEqualsEmptyText) {
  EXPECT_EQ(BinaryDistinctString(), BinaryDistinctString(""));
  EXPECT_EQ(BinaryDistinctString().count(), 0);
}

// The emoji holds two units but counts as one character, and the decomposed pair also counts as
// one.
TEST(BinaryDistinctStringTests, CountsCharactersNotUnits) {
  BinaryDistinctString emoji("\xF0\x9F\x98\x80");
  EXPECT_EQ(emoji.value().size(), 2u);
  EXPECT_EQ(emoji.count(), 1);
  EXPECT_EQ(decomposed.count(), 1);
  EXPECT_EQ(emoji.index(0, 1), 1);
  // The inner catch checks the message, then rethrows so EXPECT_THROW still sees out_of_range;
  // with limitedBy 1 the same overrun gives nullopt instead.
  EXPECT_THROW(
      {
        try {
          emoji.index(0, 2);
        } catch (const std::out_of_range& error) {
          EXPECT_STREQ(error.what(), "Index out of bounds");
          throw;
        }
      },
      std::out_of_range);
  EXPECT_EQ(emoji.index(0, 2, /*limitedBy=*/1), std::nullopt);
  EXPECT_EQ(emoji.index(0, 1, /*limitedBy=*/1), 1);
}

// The combining mark stays with its base, giving three characters; rebuilding from them
// round-trips, and slice is end-exclusive by character, so an end past the count or a negative
// start throws.
TEST(BinaryDistinctStringTests, IteratesAndSlicesByCharacter) {
  BinaryDistinctString text(
      "ae\xCC\x81"
      "b");
  auto characters = text.characters();
  ASSERT_EQ(characters.size(), 3u);
  EXPECT_EQ(characters[1].bytes(), u"e\u0301");
  EXPECT_EQ(BinaryDistinctString(characters), text);
  EXPECT_EQ(text.slice(1, 3), BinaryDistinctString("e\xCC\x81"
                                                   "b"));
  EXPECT_EQ(BinaryDistinctString("hello").slice(1, 3), BinaryDistinctString("el"));
  EXPECT_EQ(BinaryDistinctString("hello").slice(3), BinaryDistinctString("lo"));
  EXPECT_THROW(text.slice(1, 4), std::out_of_range);
  EXPECT_THROW(text.slice(-1), std::out_of_range);
}

// An empty prefix or suffix always matches; the decomposed form does not start with the
// precomposed one because comparison goes by units.
TEST(BinaryDistinctStringTests, PrefixAndSuffix) {
  BinaryDistinctString text("config.json");
  EXPECT_TRUE(text.hasPrefix("config"));
  EXPECT_TRUE(text.hasSuffix(".json"));
  EXPECT_TRUE(text.hasPrefix(""));
  EXPECT_TRUE(text.hasSuffix(""));
  EXPECT_FALSE(text.hasPrefix("config.json.bak"));
  EXPECT_FALSE(text.hasSuffix("json "));
  EXPECT_FALSE(BinaryDistinctString(decomposed).hasPrefix(precomposed));
}

TEST(BinaryDistinctStringTests, ConcatenatesLowercasesAndReplaces) {
  EXPECT_EQ(BinaryDistinctString("ab") + BinaryDistinctString("cd"), BinaryDistinctString("abcd"));
  EXPECT_EQ(BinaryDistinctString("\xC3\x89T\xC3\x89").lowercased(),
            BinaryDistinctString("\xC3\xA9t\xC3\xA9"));
  // Full lower-casing: U+0130 becomes i followed by a combining dot.
  EXPECT_EQ(BinaryDistinctString(u"\u0130").lowercased(), BinaryDistinctString(u"i\u0307"));
  EXPECT_EQ(BinaryDistinctString("a-b-c").replacingOccurrences("-", "--"),
            BinaryDistinctString("a--b--c"));
  // An empty target leaves the text unchanged rather than inserting the replacement between
  // characters.
  EXPECT_EQ(BinaryDistinctString("abc").replacingOccurrences("", "x"), BinaryDistinctString("abc"));
}

// Ill-formed UTF-8 input is replaced by U+FFFD at construction, while a lone surrogate in UTF-16
// input turns into the replacement only in what string() returns.
TEST(BinaryDistinctStringTests, IllFormedInputDecodesToReplacementCharacters) {
  EXPECT_EQ(BinaryDistinctString("a\xFF"
                                 "b")
                .value(),
            u"a\uFFFDb");
  BinaryDistinctString loneSurrogate(std::u16string(1, u'\xD800'));
  EXPECT_EQ(loneSurrogate.string(), "\xEF\xBF\xBD");
  EXPECT_NE(loneSurrogate, BinaryDistinctString(u"\uFFFD"));  // the units themselves are kept
}

// description lists each UTF-16 unit as a hexadecimal string, so a character outside ASCII shows
// one unit of up to four hex digits.
TEST(BinaryDistinctCharacterTests, Description) {
  EXPECT_EQ(BinaryDistinctCharacter("A").description(),
            "BinaryDistinctCharacter('A', bytes: [\"0x41\"])");
  EXPECT_EQ(BinaryDistinctCharacter("\xEA\xB0\x80").description(),
            "BinaryDistinctCharacter('\xEA\xB0\x80', bytes: [\"0xAC00\"])");
  EXPECT_EQ(BinaryDistinctCharacter("e\xCC\x81").bytes(), u"e\u0301");
}

// merging builds a new dictionary from plain string keys; the added decomposed key stays apart
// from the precomposed one, giving three entries, and the resolver's choice wins the clash on "a".
TEST(BinaryDistinctDictionaryTests, MergeConvertsKeysAndResolvesCollisions) {
  BinaryDistinctDictionary<int> vocabulary{{"a", 1}, {precomposed, 2}};
  std::unordered_map<std::string, int> added{{"a", 10}, {"e\xCC\x81", 3}};
  auto keepNew = [](int, int added) { return added; };
  BinaryDistinctDictionary<int> merged = merging(vocabulary, added, keepNew);
  EXPECT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged.at("a"), 10);
  EXPECT_EQ(merged.at(decomposed), 3);
  EXPECT_EQ(vocabulary.at("a"), 1);  // merging leaves the original alone
  // merge changes vocabulary in place; keeping the existing value leaves "a" at 1 while the new
  // key is still added.
  merge(vocabulary, added, [](int existing, int) { return existing; });
  EXPECT_EQ(vocabulary.at("a"), 1);
  EXPECT_EQ(vocabulary.size(), 3u);
}

}  // namespace
}  // namespace morvane
