/*
 * Tests the fixed values of Constants: the language table and its lookups, the numeric and string
 * defaults, and how the default remote endpoint follows the HF_ENDPOINT environment variable. The
 * language table is one ordered list of name–code pairs. It is also read as a map from name to
 * code and as a set of codes, and the tests check that the three views agree. The last test
 * changes the process environment inside a scope set up for that purpose.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MorvaneCore/Hub/HubTestSupport.h"
#include "Telvari/Utilities/Constants.h"

namespace telvari {
namespace {

TEST(ConstantsTest, LanguageTableHas112NamesAnd100Codes) {
  // There are 112 names but only 100 codes, because the last 12 pairs are aliases (burmese to
  // mandarin) whose codes already appear earlier in the list.
  EXPECT_EQ(Constants::languagePairs().size(), 112u);
  // The map also has 112 entries, so no name appears twice.
  EXPECT_EQ(Constants::languages().size(), 112u);
  EXPECT_EQ(Constants::languageCodes().size(), 100u);
  // The first 100 pairs carry the codes, one each.
  std::set<std::string> firstCodes;
  // The first 100 codes are all different, so the aliases hold no code that is missing from the
  // first 100 pairs.
  for (size_t i = 0; i < 100; ++i) firstCodes.insert(Constants::languagePairs()[i].second);
  EXPECT_EQ(firstCodes.size(), 100u);
}

TEST(ConstantsTest, LanguageTableInItsFixedOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"english", "en"},     {"chinese", "zh"},    {"german", "de"},
      {"spanish", "es"},     {"russian", "ru"},    {"korean", "ko"},
      {"french", "fr"},      {"japanese", "ja"},   {"portuguese", "pt"},
      {"turkish", "tr"},     {"polish", "pl"},     {"catalan", "ca"},
      {"dutch", "nl"},       {"arabic", "ar"},     {"swedish", "sv"},
      {"italian", "it"},     {"indonesian", "id"}, {"hindi", "hi"},
      {"finnish", "fi"},     {"vietnamese", "vi"}, {"hebrew", "he"},
      {"ukrainian", "uk"},   {"greek", "el"},      {"malay", "ms"},
      {"czech", "cs"},       {"romanian", "ro"},   {"danish", "da"},
      {"hungarian", "hu"},   {"tamil", "ta"},      {"norwegian", "no"},
      {"thai", "th"},        {"urdu", "ur"},       {"croatian", "hr"},
      {"bulgarian", "bg"},   {"lithuanian", "lt"}, {"latin", "la"},
      {"maori", "mi"},       {"malayalam", "ml"},  {"welsh", "cy"},
      {"slovak", "sk"},      {"telugu", "te"},     {"persian", "fa"},
      {"latvian", "lv"},     {"bengali", "bn"},    {"serbian", "sr"},
      {"azerbaijani", "az"}, {"slovenian", "sl"},  {"kannada", "kn"},
      {"estonian", "et"},    {"macedonian", "mk"}, {"breton", "br"},
      {"basque", "eu"},      {"icelandic", "is"},  {"armenian", "hy"},
      {"nepali", "ne"},      {"mongolian", "mn"},  {"bosnian", "bs"},
      {"kazakh", "kk"},      {"albanian", "sq"},   {"swahili", "sw"},
      {"galician", "gl"},    {"marathi", "mr"},    {"punjabi", "pa"},
      {"sinhala", "si"},     {"khmer", "km"},      {"shona", "sn"},
      {"yoruba", "yo"},      {"somali", "so"},     {"afrikaans", "af"},
      {"occitan", "oc"},     {"georgian", "ka"},   {"belarusian", "be"},
      {"tajik", "tg"},       {"sindhi", "sd"},     {"gujarati", "gu"},
      {"amharic", "am"},     {"yiddish", "yi"},    {"lao", "lo"},
      {"uzbek", "uz"},       {"faroese", "fo"},    {"haitian creole", "ht"},
      {"pashto", "ps"},      {"turkmen", "tk"},    {"nynorsk", "nn"},
      {"maltese", "mt"},     {"sanskrit", "sa"},   {"luxembourgish", "lb"},
      {"myanmar", "my"},     {"tibetan", "bo"},    {"tagalog", "tl"},
      {"malagasy", "mg"},    {"assamese", "as"},   {"tatar", "tt"},
      {"hawaiian", "haw"},   {"lingala", "ln"},    {"hausa", "ha"},
      {"bashkir", "ba"},     {"javanese", "jw"},   {"sundanese", "su"},
      {"cantonese", "yue"},  {"burmese", "my"},    {"valencian", "ca"},
      {"flemish", "nl"},     {"haitian", "ht"},    {"letzeburgesch", "lb"},
      {"pushto", "ps"},      {"panjabi", "pa"},    {"moldavian", "ro"},
      {"moldovan", "ro"},    {"sinhalese", "si"},  {"castilian", "es"},
      {"mandarin", "zh"},
  };
  // The order of the pairs is part of what is tested, not only their contents.
  EXPECT_EQ(Constants::languagePairs(), expected);
  // Each name in the list also maps to the same code through the map, aliases included.
  for (const auto& [name, code] : expected)
    EXPECT_EQ(Constants::languages().at(name), code) << name;
}

struct LanguageCase {
  const char* name;
  const char* code;
};

TEST(ConstantsTest, LanguageNamesAndAliasesMapToCodes) {
  const LanguageCase cases[] = {
      {"english", "en"},  {"castilian", "es"},  {"mandarin", "zh"},  {"haitian creole", "ht"},
      {"javanese", "jw"}, {"cantonese", "yue"}, {"hawaiian", "haw"}, {"burmese", "my"},
      {"myanmar", "my"},  {"moldovan", "ro"},   {"valencian", "ca"}, {"letzeburgesch", "lb"},
  };
  for (const auto& c : cases) {
    auto found = Constants::languages().find(c.name);
    ASSERT_NE(found, Constants::languages().end()) << c.name;
    EXPECT_EQ(found->second, c.code) << c.name;
  }
  // The map is keyed only by name: a code on its own is not a key.
  EXPECT_FALSE(Constants::languages().contains("en"));
  // The codes with two or three letters outside the common two-letter ones are in the code set as
  // well.
  for (const char* code : {"jw", "yue", "haw"})
    EXPECT_TRUE(Constants::languageCodes().contains(code));
}

TEST(ConstantsTest, FixedValues) {
  EXPECT_EQ(Constants::maxTokenContext, 224);
  // Integer division: this holds for any window from 480000 up to 495999 samples, which means 30 s
  // at 16 kHz.
  EXPECT_EQ(Constants::defaultWindowSamples / 16000, 30);
  EXPECT_EQ(Constants::defaultAudioReadFrameSize, 1323000u);
  EXPECT_EQ(Constants::defaultLanguageCode, "en");
  EXPECT_EQ(Constants::defaultRemoteConfigName, "config.json");
  // These characters show that a token is a special token.
  EXPECT_EQ(Constants::specialTokenCharacters, "<|>");
  // 9 and 17 characters; the non-ASCII ones take 2 or 3 bytes each in UTF-8.
  EXPECT_EQ(Constants::defaultPrependPunctuations, "\"'\xE2\x80\x9C\xC2\xA1\xC2\xBF([{-");
  // Both punctuation sets are UTF-8 strings, so their byte lengths are larger than their character
  // counts.
  EXPECT_EQ(Constants::defaultAppendPunctuations,
            "\"'.\xE3\x80\x82,\xEF\xBC\x8C!\xEF\xBC\x81?\xEF\xBC\x9F:\xEF\xBC\x9A\xE2\x80\x9D)]}"
            "\xE3\x80\x81");
}

}  // namespace
}  // namespace telvari

namespace telvari {
namespace {

TEST(ConstantsTest, TheDefaultEndpointFollowsHFEndpoint) {
  morvane::testing::ScopedEnvironment environment;
  // With the variable unset, the endpoint is the default public hub.
  environment.set("HF_ENDPOINT", std::nullopt);
  EXPECT_EQ(Constants::defaultRemoteEndpoint(), "https://huggingface.co");
  // An empty value counts as unset and does not become an empty endpoint.
  environment.set("HF_ENDPOINT", "");
  EXPECT_EQ(Constants::defaultRemoteEndpoint(), "https://huggingface.co");
  environment.set("HF_ENDPOINT", "http://127.0.0.1:8080");
  // Any other value is used as it is, which is how EngineTestHub sends the engine's hub requests
  // to its local server.
  EXPECT_EQ(Constants::defaultRemoteEndpoint(), "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace telvari
