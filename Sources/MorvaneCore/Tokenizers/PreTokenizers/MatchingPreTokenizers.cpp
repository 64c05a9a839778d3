/*
 * Cutting strategies over UTF-8 text: the matches of one fixed pattern (the base of the digit and
 * white-space cutters), runs split where punctuation starts or stops, and word-and-punctuation
 * cutting. The two hand-written loops decode one scalar at a time and cut only at scalar starts,
 * so no piece splits a multi-byte character.
 */
#include "MorvaneCore/Tokenizers/PreTokenizers/MatchingPreTokenizers.h"

#include "MorvaneCore/Tokenizers/UnicodeScalars.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

std::vector<std::string> MatchingPreTokenizer::preTokenize(std::string_view text,
                                                           const PreTokenizerOptions&) const {
  std::vector<std::string> pieces;
  for (const auto& [start, end] : re_.ranges(text))
    pieces.emplace_back(text.substr(start, end - start));
  return pieces;
}

std::vector<std::string> PunctuationPreTokenizer::preTokenize(std::string_view source,
                                                              const PreTokenizerOptions&) const {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  bool punctuationRun = false;
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    const bool punctuation = isBertPunctuation(decoded.scalar);
    // A piece closes where a scalar's punctuation state differs from the run's. The i > start test
    // stops the first scalar from closing an empty piece, so "hi!!?x" gives "hi", "!!?" and "x".
    if (i > start && punctuation != punctuationRun) {
      pieces.emplace_back(source.substr(start, i - start));
      start = i;
    }
    punctuationRun = punctuation;
    i += decoded.length;
  }
  if (source.size() > start) pieces.emplace_back(source.substr(start));
  return pieces;
}

DigitsPreTokenizer::DigitsPreTokenizer(bool individualDigits)
    : MatchingPreTokenizer(individualDigits ? R"([^\d]+|\d)" : R"([^\d]+|\d+)") {}

WhitespacePreTokenizer::WhitespacePreTokenizer() : MatchingPreTokenizer(R"(\S+)") {}

std::vector<std::string> BertPreTokenizer::preTokenize(std::string_view source,
                                                       const PreTokenizerOptions&) const {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  const auto endWord = [&](std::size_t end) {
    if (end > start) pieces.emplace_back(source.substr(start, end - start));
  };
  for (std::size_t i = 0; i < source.size();) {
    const auto decoded = text::decodeScalar(source, i);
    const std::size_t next = i + decoded.length;
    const char32_t c = decoded.scalar;
    // ASCII letters and digits skip the class checks. Any other character that is neither white
    // space nor punctuation also joins the current word, so "Hi, you!" gives "Hi", ",", "you",
    // "!".
    const bool plain =
        (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z');
    if (!plain) {
      if (text::isWhiteSpace(c)) {
        endWord(i);
        start = next;
      } else if (isBertPunctuation(c)) {
        endWord(i);
        pieces.emplace_back(source.substr(i, decoded.length));
        start = next;
      }
    }
    i = next;
  }
  endWord(source.size());
  return pieces;
}

}  // namespace morvane
