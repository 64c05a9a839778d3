#include <gtest/gtest.h>

#include "Platform/Translation/ShownText.h"

namespace platform::translation {
namespace {

using namespace std::string_literals;

TEST(ShownText, RemovesControlCharactersRepairsAndCuts) {
  struct Case {
    const char* name;
    std::string text;
    ShownTextOptions options;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "abc", {10}, "abc"},
      {"C0, DEL and C1 controls",
       "a\0b\x1b"
       "c\x7f"
       "d\u0085e\u009f"s,
       {10},
       "abcde"},
      {"ill-formed UTF-8", "a\xff\xc3", {10}, "a\uFFFD\uFFFD"},
      {"line breaks kept", "a\r\nb\rc\nd", {10, /*keepsLineBreaks=*/true}, "a\nb\nc\nd"},
      {"line breaks as spaces", "a\r\nb\rc\nd", {10}, "a b c d"},
      {"tabs as spaces", "a\tb", {10}, "a b"},
      {"cut after whole characters", "한국어입니다", {3}, "한국어…"},
      {"exactly at the bound", "abc", {3}, "abc"},
      {"removed characters do not count",
       "\x1b\x1b"
       "abc",
       {3},
       "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownText(c.text, c.options), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace platform::translation
