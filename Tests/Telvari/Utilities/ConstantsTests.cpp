#include "Telvari/Utilities/Constants.h"

#include <gtest/gtest.h>

#include <set>

namespace telvari {
namespace {

TEST(ConstantsTest, LanguageTableHas112NamesAnd100Codes) {
  EXPECT_EQ(Constants::languagePairs().size(), 112u);
  EXPECT_EQ(Constants::languages().size(), 112u);
  EXPECT_EQ(Constants::languageCodes().size(), 100u);
  // The first 100 pairs carry the codes, one each.
  std::set<std::string> firstCodes;
  for (size_t i = 0; i < 100; ++i) firstCodes.insert(Constants::languagePairs()[i].second);
  EXPECT_EQ(firstCodes.size(), 100u);
}

struct LanguageCase {
  const char* name;
  const char* code;
};

TEST(ConstantsTest, LanguageNamesAndAliasesMapToCodes) {
  const LanguageCase cases[] = {
      {"english", "en"},     {"castilian", "es"}, {"mandarin", "zh"},  {"haitian creole", "ht"},
      {"javanese", "jw"},    {"cantonese", "yue"}, {"hawaiian", "haw"}, {"burmese", "my"},
      {"myanmar", "my"},     {"moldovan", "ro"},  {"valencian", "ca"}, {"letzeburgesch", "lb"},
  };
  for (const auto& c : cases) {
    auto found = Constants::languages().find(c.name);
    ASSERT_NE(found, Constants::languages().end()) << c.name;
    EXPECT_EQ(found->second, c.code) << c.name;
  }
  EXPECT_FALSE(Constants::languages().contains("en"));
  for (const char* code : {"jw", "yue", "haw"}) EXPECT_TRUE(Constants::languageCodes().contains(code));
}

TEST(ConstantsTest, FixedValues) {
  EXPECT_EQ(Constants::maxTokenContext, 224);
  EXPECT_EQ(Constants::defaultWindowSamples / 16000, 30);
  EXPECT_EQ(Constants::defaultAudioReadFrameSize, 1323000u);
  EXPECT_EQ(Constants::defaultLanguageCode, "en");
  EXPECT_EQ(Constants::defaultRemoteConfigName, "config.json");
  EXPECT_EQ(Constants::specialTokenCharacters, "<|>");
  // 9 and 17 characters; the non-ASCII ones take 2 or 3 bytes each in UTF-8.
  EXPECT_EQ(Constants::defaultPrependPunctuations, "\"'\xE2\x80\x9C\xC2\xA1\xC2\xBF([{-");
  EXPECT_EQ(Constants::defaultAppendPunctuations,
            "\"'.\xE3\x80\x82,\xEF\xBC\x8C!\xEF\xBC\x81?\xEF\xBC\x9F:\xEF\xBC\x9A\xE2\x80\x9D)]}\xE3\x80\x81");
}

}  // namespace
}  // namespace telvari
