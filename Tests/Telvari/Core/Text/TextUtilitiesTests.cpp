// Compression ratios and the loose text helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "Telvari/Core/Text/TextUtilities.h"
#include "Telvari/Utilities/LogCapture.h"

namespace telvari {
namespace {

// Forty copies of the same sentence compress to over ten times smaller, while a single varied
// sentence stays under 1.5.
TEST(TextUtilities, CompressionRatioGrowsWithRepetition) {
  std::string repeated;
  for (int i = 0; i < 40; ++i) repeated += "ask not what your country can do for you ";
  const std::string varied = "And so my fellow Americans, ask not what your country can do";
  EXPECT_GT(TextUtilities::compressionRatio(repeated), 10.0f);
  EXPECT_LT(TextUtilities::compressionRatio(varied), 1.5f);
  // Ids weigh four bytes each: the same ids give another ratio than their text.
  const std::vector<std::int64_t> ids(100, 1234);
  // One hundred equal ids compress far better, giving a ratio above 20.
  EXPECT_GT(TextUtilities::compressionRatio(ids), 20.0f);
  // 104 and 105 are the character codes of "hi", yet the ratios differ because ids are measured at
  // four bytes each.
  EXPECT_NE(TextUtilities::compressionRatio(std::vector<std::int64_t>{104, 105}),
            TextUtilities::compressionRatio("hi"));
  // An empty id list gives 0, while an empty string gives infinity, as the next test shows.
  EXPECT_EQ(TextUtilities::compressionRatio(std::vector<std::int64_t>{}), 0.0f);
}

TEST(TextUtilities, UnmeasurableTextIsInfinitelyRepetitive) {
  // The capture records debug-level log lines so the test can check what compressionRatio reports.
  LogCapture capture(morvane::Logging::LogLevel::debug);
  EXPECT_TRUE(std::isinf(TextUtilities::compressionRatio(std::string_view(""))));
  // Empty text counts as infinitely repetitive without logging anything.
  EXPECT_TRUE(capture.lines().empty());
  // Two bytes the encoding rejects also give infinity, and they log exactly one line.
  EXPECT_TRUE(std::isinf(TextUtilities::compressionRatio(std::string_view("\xff\xfe", 2))));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"String encoding error"});
}

TEST(TextUtilities, StringHelpers) {
  // Normalizing lowercases the text, including non-ASCII letters, drops punctuation, turns a
  // hyphen between words into a space, and collapses and trims spaces. The em dash and guillemets
  // vanish without leaving a space, which is why "Ünïcode—dash" becomes "ünïcodedash".
  const std::pair<const char*, const char*> normalizedCases[] = {
      {"Hello, World!", "hello world"},
      {" A - B ", "a b"},
      {"re-enter", "re enter"},
      {"Ünïcode\u2014dash \u00ABquoted\u00BB\n", "ünïcodedash quoted"},
      {"", ""},
  };
  for (const auto& [text, expected] : normalizedCases) EXPECT_EQ(normalized(text), expected);
  // The "<|" and "|>" markers are stripped only when both are present. "a<|b" stays as it is, and
  // "<|>", whose markers overlap, becomes empty.
  const std::pair<const char*, const char*> trimmedCases[] = {
      {"<|en|>", "en"}, {"a<|b", "a<|b"}, {"<|>", ""}, {"<|0.00|>", "0.00"}};
  for (const auto& [text, expected] : trimmedCases)
    EXPECT_EQ(trimmingSpecialTokenCharacters(text), expected);
}

TEST(TextUtilities, SegmentsAreFoundByTheirStart) {
  TranscriptionSegment first;
  first.start = 1.5f;
  first.text = "one";
  TranscriptionSegment other;
  other.start = 1.5f;
  other.text = "other";
  TranscriptionSegment later;
  later.start = 2.0f;
  // Segments match on start alone, so a segment with the same start and different text counts as
  // contained.
  EXPECT_TRUE(contains({first}, other));
  EXPECT_FALSE(contains({first}, later));
  EXPECT_FALSE(contains({}, first));
}

}  // namespace
}  // namespace telvari
