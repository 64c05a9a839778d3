/*
 * Tests the free helpers for globbing lists, trimming repeated characters, rounding, batching,
 * deduplicating, finding a natural text boundary, resolving paths and reading machine information.
 * Most checks are parameterised tables: each row goes through one TEST_P body, and the row's name
 * field becomes its test name, so a new case is one more row with a name not used before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "MorvaneCore/ArrayExtensions.h"
#include "MorvaneCore/FloatExtensions.h"
#include "MorvaneCore/PathExtensions.h"
#include "MorvaneCore/ProcessInfo.h"
#include "MorvaneCore/StringExtensions.h"

namespace morvane {
namespace {

using Strings = std::vector<std::string>;

// One row of the glob table: the entries that match glob, kept in input order, must equal
// expected.
struct GlobCase {
  const char* name;
  const char* glob;
  Strings expected;
};

class GlobMatching : public testing::TestWithParam<GlobCase> {};

// config.json appears twice, so cases expecting both copies show that duplicates are kept rather
// than merged.
TEST_P(GlobMatching, KeepsMatchesInOrder) {
  Strings entries{"config.json", "sub/config.json", ".hidden.json", "model.bin", "config.json"};
  EXPECT_EQ(matching(entries, GetParam().glob), GetParam().expected);
}

// The final lambda turns each row's name into the test-name suffix, as in
// GlobMatching.KeepsMatchesInOrder/StarCrossesFolders.
INSTANTIATE_TEST_SUITE_P(ExtensionsTests, GlobMatching,
                         testing::Values(
                             // Without flags "*" also crosses "/" and matches a leading ".".
                             GlobCase{
                                 "StarCrossesFolders",
                                 "*.json",
                                 {"config.json", "sub/config.json", ".hidden.json", "config.json"}},
                             GlobCase{"ExactName", "config.json", {"config.json", "config.json"}},
                             GlobCase{"BracketExpression", "model.[bc]in", {"model.bin"}},
                             GlobCase{"QuestionMark", "?odel.bin", {"model.bin"}},
                             GlobCase{"WholeEntryMustMatch", "config", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty list yields an empty result even for a pattern that matches everything.
TEST(ExtensionsTests, MatchingAnEmptyList) {
  EXPECT_TRUE(matching({}, "*").empty());
}

// fromEnd picks trimmingFromEnd or trimmingFromStart; upto is the most copies of character that
// may be removed.
struct TrimCase {
  const char* name;
  bool fromEnd;
  const char* text;
  const char* character;
  int upto;
  const char* expected;
};

class Trimming : public testing::TestWithParam<TrimCase> {};

TEST_P(Trimming, RemovesUpToTheCount) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(c.fromEnd ? trimmingFromEnd(c.text, c.character, c.upto)
                      : trimmingFromStart(c.text, c.character, c.upto),
            c.expected);
}

// For example "a///" from the end with upto 2 loses two slashes and leaves "a/"; a zero or
// negative count removes nothing, and a count beyond the run stops at the first other character.
INSTANTIATE_TEST_SUITE_P(
    ExtensionsTests, Trimming,
    testing::Values(TrimCase{"UpToTheCount", true, "a///", "/", 2, "a/"},
                    TrimCase{"OtherLastCharacter", true, "a/b", "/", 2, "a/b"},
                    TrimCase{"WholeText", true, "///", "/", 5, ""},
                    TrimCase{"ZeroCount", true, "a//", "/", 0, "a//"},
                    TrimCase{"NegativeCount", true, "a//", "/", -1, "a//"},
                    TrimCase{"EmptyText", true, "", "/", 3, ""},
                    // Characters compare by canonical equivalence, whole clusters only.
                    TrimCase{"CanonicallyEquivalent", true, "cafe\xCC\x81", "\xC3\xA9", 1, "caf"},
                    TrimCase{"NeverSplitsACluster", true, "cafe\xCC\x81", "e", 1, "cafe\xCC\x81"},
                    TrimCase{"StartUpToTheCount", false, "  a ", " ", 1, " a "},
                    TrimCase{"StartWholeText", false, "///", "/", 4, ""},
                    TrimCase{"StartOtherFirstCharacter", false, "a//", "/", 2, "a//"},
                    TrimCase{"StartNeverSplitsACluster", false,
                             " \xCC\x81"
                             "a",
                             " ", 1,
                             " \xCC\x81"
                             "a"},
                    TrimCase{"StartZeroCount", false, "//a", "/", 0, "//a"}),
    [](const auto& info) { return std::string(info.param.name); });

// places may be negative: -2 rounds to hundreds, so 1250 becomes 1300 because halves go away from
// zero.
struct RoundCase {
  const char* name;
  float value;
  int places;
  float expected;
};

class Rounding : public testing::TestWithParam<RoundCase> {};

// EXPECT_EQ compares floats exactly, so rounded must yield the very float the literal does, e.g.
// 0.125 at 2 places must equal 0.13f.
TEST_P(Rounding, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(rounded(GetParam().value, GetParam().places), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ExtensionsTests, Rounding,
                         testing::Values(RoundCase{"HalfAwayFromZero", 0.125f, 2, 0.13f},
                                         RoundCase{"NegativeHalfAwayFromZero", -0.125f, 2, -0.13f},
                                         RoundCase{"NoPlaces", 1.2345f, 0, 1.0f},
                                         RoundCase{"NegativePlacesRoundToHundreds", 1250.0f, -2,
                                                   1300.0f},
                                         RoundCase{"WholeHalf", 2.5f, 0, 3.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Seven items in threes leave a short last batch; a size above the count gives one batch; a
// negative size gives none, while zero throws invalid_argument.
TEST(ExtensionsTests, Batches) {
  std::vector<int> seven{1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(batched(seven, 3), (std::vector<std::vector<int>>{{1, 2, 3}, {4, 5, 6}, {7}}));
  EXPECT_EQ(batched(seven, 10), (std::vector<std::vector<int>>{seven}));
  EXPECT_TRUE(batched(std::vector<int>{}, 3).empty());
  EXPECT_TRUE(batched(seven, -1).empty());
  EXPECT_THROW(batched(seven, 0), std::invalid_argument);
}

// Later duplicates are dropped and the survivors keep the order of their first appearance:
// 2,1,2,3,1 becomes 2,1,3.
TEST(ExtensionsTests, OrderedSetKeepsFirstOccurrences) {
  EXPECT_EQ(orderedSet(std::vector<int>{2, 1, 2, 3, 1}), (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(orderedSet(Strings{"b", "a", "b"}), (Strings{"b", "a"}));
}

// One token per word, so the thresholds below count words.
std::vector<int> words(const std::string& text) {
  std::vector<int> ids;
  bool inWord = false;
  for (char c : text) {
    bool letter = c != ' ' && c != '\n';
    // Only the first non-separator of a run adds an id, so punctuation joins its word and "One
    // two." counts 2.
    if (letter && !inWord) ids.push_back(0);
    inWord = letter;
  }
  return ids;
}

// minTokenCount is the fewest words the kept prefix must hold; expected is nullopt when no
// boundary leaves that many.
struct BoundaryCase {
  const char* name;
  const char* text;
  int minTokenCount;
  std::optional<std::string> expected;
};

class NaturalBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(NaturalBoundary, FallsBackFromSentenceToClauseToSpace) {
  const BoundaryCase& c = GetParam();
  EXPECT_EQ(lastNaturalBoundary(c.text, c.minTokenCount, words), c.expected);
}

// With "One two. Three, four five six": at 2 the sentence end after "two." is enough; at 3 that
// has only 2 words, so the comma after "Three" is used; at 5 only the space after "five" reaches
// 5; at 6 no boundary leaves six words before it.
INSTANTIATE_TEST_SUITE_P(
    ExtensionsTests, NaturalBoundary,
    testing::Values(BoundaryCase{"SentenceEnd", "One two. Three, four five six", 2, "One two."},
                    BoundaryCase{"ClauseMarkWhenTheSentenceIsShort",
                                 "One two. Three, four five six", 3, "One two. Three,"},
                    BoundaryCase{"SpaceWhenTheClauseIsShort", "One two. Three, four five six", 5,
                                 "One two. Three, four five"},
                    BoundaryCase{"NothingLongEnough", "One two. Three, four five six", 6,
                                 std::nullopt},
                    BoundaryCase{"TrimmedOfWhiteSpace", "  Hi there!\n  next", 1, "Hi there!"},
                    BoundaryCase{"EnDashIsAClauseMark", "a \xE2\x80\x93 b c", 1, "a \xE2\x80\x93"},
                    BoundaryCase{"NoBoundaryAtAll", "single", 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An absolute path comes back as given with ".." kept; a relative one is joined to the current
// folder without removing "./"; "~" expands to HOME.
TEST(ExtensionsTests, ResolvesAbsolutePaths) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(resolveAbsolutePath("/etc/../tmp"), "/etc/../tmp");
  EXPECT_EQ(resolveAbsolutePath("models/./a"), cwd + "/models/./a");
  const char* home = std::getenv("HOME");
  // The tilde cases need HOME, so the test stops here rather than build a string from a null
  // pointer.
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(resolveAbsolutePath("~/x"), std::string(home) + "/x");
  EXPECT_EQ(resolveAbsolutePath("~"), std::string(home));
}

TEST(ExtensionsTests, MachineQueriesAnswerAndStayTheSame) {
  // Taking addresses requires each query to return a reference to a string that stays alive.
  for (const std::string* value :
       {&ProcessInfo::processor(), &ProcessInfo::cores(), &ProcessInfo::threads(),
        &ProcessInfo::vendor(), &ProcessInfo::family(), &ProcessInfo::hwModel()}) {
    EXPECT_FALSE(value->empty());
  }
  // Equal addresses across two calls show hwModel hands back one stored string rather than a new
  // one each time.
  EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel());
  EXPECT_GE(std::stoi(ProcessInfo::cores()), 1);
  // threads must equal the count of online processors that sysconf reports.
  EXPECT_EQ(std::stol(ProcessInfo::threads()), sysconf(_SC_NPROCESSORS_ONLN));
}

TEST(ExtensionsTests, ReadsKernelValuesByName) {
  // An unknown name and one containing ".." both read as an empty string rather than throwing.
  EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype"), "Linux");
  EXPECT_EQ(ProcessInfo::stringFromSysctl("no.such.value"), "");
  EXPECT_EQ(ProcessInfo::stringFromSysctl("../../etc/hostname"), "");
}

}  // namespace
}  // namespace morvane
