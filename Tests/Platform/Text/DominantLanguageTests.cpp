#include <gtest/gtest.h>

#include "Platform/Text/DominantLanguage.h"

namespace platform::text {
namespace {

TEST(DominantLanguage, GuessesFromTheScriptsOfTheLetters) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"你好世界", "zh"},      {"こんにちは世界", "ja"},
      {"東京タワー", "ja"},    {"สวัสดีครับ", "th"},
      {"ສະບາຍດີ", "lo"},        {"မင်္ဂလာပါ", "my"},
      {"Hello, world", "und"}, {"Hello 世界, how are you today", "und"},
      {"世界 ok", "zh"},       {"123 !?", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(dominantLanguage(text), expected) << text;
}

}  // namespace
}  // namespace platform::text
