/*
 * Guesses a language by counting the letters of each script with ICU and picking the largest
 * group. Scalars are decoded one at a time. Ill-formed bytes, Common and Inherited scalars, and
 * non-letters are skipped.
 */
#include "Platform/Text/DominantLanguage.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>

#include "Platform/Text/Utf8.h"

namespace platform::text {

namespace {

// Han and kana are counted apart so the kana count can split Japanese from Chinese; groupCount
// sizes the counts array.
enum Group { han, kana, thai, lao, myanmar, other, groupCount };

Group groupOf(UScriptCode script) {
  switch (script) {
    case USCRIPT_HAN:
      return han;
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
      return kana;
    case USCRIPT_THAI:
      return thai;
    case USCRIPT_LAO:
      return lao;
    case USCRIPT_MYANMAR:
      return myanmar;
    default:
      return other;
  }
}

}  // namespace

// "日本語です" counts 3 Han and 2 kana, 5 CJK in all, so "ja". "Hello 世界" counts 5 other against 2 CJK,
// so "und".
std::optional<std::string> dominantLanguage(std::string_view text) {
  std::array<std::size_t, groupCount> counts{};
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = decodeScalar(text, offset);
    offset += decoded.length;
    if (!decoded.valid) continue;
    const auto scalar = static_cast<UChar32>(decoded.scalar);
    UErrorCode status = U_ZERO_ERROR;
    const auto script = uscript_getScript(scalar, &status);
    // Marks and signs shared by scripts (Common, Inherited) say nothing about the language.
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
    if (!u_isalpha(scalar)) continue;
    ++counts[groupOf(script)];
  }
  // Han and kana compete as one group; a single kana letter turns a mostly-CJK text to "ja".
  const auto cjk = counts[han] + counts[kana];
  const auto best = std::max({cjk, counts[thai], counts[lao], counts[myanmar], counts[other]});
  if (best == 0) return std::nullopt;
  // On a tie, the earlier test wins: CJK first, then Thai, Lao, Myanmar, and finally "und".
  if (cjk == best) return counts[kana] > 0 ? "ja" : "zh";
  if (counts[thai] == best) return "th";
  if (counts[lao] == best) return "lo";
  if (counts[myanmar] == best) return "my";
  return "und";
}

}  // namespace platform::text
