/*
 * Supplies the constants that need code: the hub endpoint, read from the environment, and the
 * language table. The table is kept once as an ordered pair list, and a name-to-code map and a
 * code set are built from it on first use. Each table is a function-local static, so it is built
 * once and its construction is thread-safe under C++11 rules. languageCodes pulls in languages,
 * which pulls in languagePairs, so the three may be called in any order.
 */
#include "Telvari/Utilities/Constants.h"

#include <cstdlib>

namespace telvari {

std::string Constants::defaultRemoteEndpoint() {
  // Read on every call, so that a process can point the engine at another hub.
  const char* endpoint = std::getenv("HF_ENDPOINT");
  // An empty HF_ENDPOINT counts as unset, so setting it to "" falls back to the public hub instead
  // of giving an empty address.
  return endpoint && *endpoint ? endpoint : "https://huggingface.co";
}

const std::vector<std::pair<std::string, std::string>>& Constants::languagePairs() {
  // The first 100 pairs carry one code each; the last 12 are aliases.
  static const std::vector<std::pair<std::string, std::string>> pairs = {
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
  // The vector keeps the table order, which the map and set below lose. Aliases come after the
  // main entries, so a scan for the first pair with a given code finds the main name: "es" gives
  // "spanish" before "castilian".
  return pairs;
}

const std::unordered_map<std::string, std::string>& Constants::languages() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> map;
    // Reserving room for every pair avoids rehashing while filling. emplace keeps the first pair
    // if a name were ever repeated and ignores later ones.
    map.reserve(languagePairs().size());
    for (const auto& [name, code] : languagePairs()) map.emplace(name, code);
    return map;
  }();
  return table;
}

const std::unordered_set<std::string>& Constants::languageCodes() {
  static const std::unordered_set<std::string> codes = [] {
    std::unordered_set<std::string> set;
    // Aliases repeat codes already present, such as "zh" from both "chinese" and "mandarin", and
    // the set keeps one copy of each.
    for (const auto& entry : languages()) set.insert(entry.second);
    return set;
  }();
  return codes;
}

}  // namespace telvari
