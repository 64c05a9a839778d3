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

TEST(ShownText, AnAddressLosesItsUserAndPasswordAndNothingElse) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"http://user:secret@127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"https://user@translate.example:5000/api?k=v", "https://translate.example:5000/api?k=v"},
      {"http://us@er:se@cret@host", "http://host"},
      {"http://user:secret@127.0.0.1:99999/", "http://127.0.0.1:99999/"},
      {"user:secret@localhost:5000", "localhost:5000"},
      {"user:secret@localhost/a://b", "localhost/a://b"},
      {"http://host/path@x", "http://host/path@x"},
      {"http://host?who=a@b", "http://host?who=a@b"},
      {"http://host#a@b", "http://host#a@b"},
      {"http://@host", "http://host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutUserInfo(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace platform::translation
