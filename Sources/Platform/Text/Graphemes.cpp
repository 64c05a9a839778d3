/*
 * Splits UTF-8 text into extended grapheme clusters, reported as byte offsets. A scan with no ICU
 * comes first and serves text made only of scalars below U+0300 without CR LF. Any other text,
 * ill-formed text included, goes to an ICU character break iterator over a UTF-8 UText.
 * graphemeClusters then cuts views between consecutive boundaries.
 */
#include "Platform/Text/Graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

#include "Platform/Text/TextError.h"
#include "Platform/Text/Utf8.h"

namespace platform::text {

namespace {

// Below U+0300 no scalar extends or joins a cluster, so apart from CR LF each scalar is one
// cluster. This covers the byte-level alphabet, which is by far the most frequent input.
bool scalarsAreClusters(std::string_view text, std::vector<std::size_t>& boundaries) {
  // The vector starts as {0} even when the scan gives up, and the ICU path resets it the same way.
  boundaries.assign(1, 0);
  boundaries.reserve(text.size() + 1);
  char32_t previous = 0;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar decoded = decodeScalar(text, i);
    if (!decoded.valid || decoded.scalar >= 0x300 || (previous == U'\r' && decoded.scalar == U'\n'))
      return false;
    previous = decoded.scalar;
    i += decoded.length;
    boundaries.push_back(i);
  }
  return true;
}

// Any failed ICU status becomes a TextError carrying ICU's error name.
void check(UErrorCode status) {
  if (U_FAILURE(status)) {
    throw TextError(TextError::Case::unicodeFailure,
                    std::string("grapheme segmentation failed: ") + u_errorName(status));
  }
}

}  // namespace

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  if (scalarsAreClusters(text, boundaries)) return boundaries;

  UErrorCode status = U_ZERO_ERROR;
  // Opening the UText on the UTF-8 bytes makes the iterator's positions byte offsets into text,
  // not UTF-16 indices.
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      utext_close);
  check(status);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), ubrk_close);
  check(status);
  ubrk_setUText(iterator.get(), utext.get(), &status);
  check(status);

  boundaries.assign(1, 0);
  // The iterator starts at 0, which is already stored, so each ubrk_next adds the end of one
  // cluster up to text.size().
  for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get())) {
    boundaries.push_back(static_cast<std::size_t>(end));
  }
  return boundaries;
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
  std::vector<std::string_view> clusters;
  // boundaries always holds at least {0}, so the subtraction never wraps; empty text yields no
  // clusters.
  clusters.reserve(boundaries.size() - 1);
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    clusters.push_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
  }
  return clusters;
}

}  // namespace platform::text
