/*
 * Builds a byte trie over the added tokens' contents, indexed so that a smaller index means a
 * preferred token, and uses it to cut input into plain stretches and token matches. split scans
 * the input scalar by scalar and asks collect for the best match wherever a token may begin. Where
 * lstrip tokens exist, it also tries again past a run of white space. Scanning resumes after the
 * matched token and any white space its rstrip swallows.
 */
#include "MorvaneCore/Tokenizers/AddedTokenMatcher.h"

#include <algorithm>
#include <cctype>

#include "Platform/Text/Graphemes.h"
#include "Platform/Text/Unicode.h"
#include "Platform/Text/Utf8.h"

namespace morvane {

namespace text = platform::text;

namespace {

bool isWordCharacter(char32_t scalar) {
  const auto category = text::generalCategory(scalar);
  return scalar == U'_' || category == text::GeneralCategory::letter ||
         category == text::GeneralCategory::number || category == text::GeneralCategory::mark;
}

// End of the run of white space starting at `start` (== start when there is none).
std::size_t whiteSpaceEnd(std::string_view source, std::size_t start) {
  std::size_t i = start;
  while (i < source.size()) {
    const auto decoded = text::decodeScalar(source, i);
    if (!text::isWhiteSpace(decoded.scalar)) break;
    i += decoded.length;
  }
  return i;
}

char32_t scalarBefore(std::string_view source, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(source[start]) & 0xC0) == 0x80) --start;
  return text::decodeScalar(source, start).scalar;
}

}  // namespace

AddedTokenMatcher::AddedTokenMatcher(std::vector<Token> tokens) {
  std::erase_if(tokens, [](const Token& token) { return token.content.empty(); });
  std::vector<std::size_t> lengths;
  for (const auto& token : tokens)
    lengths.push_back(text::graphemeBoundaries(token.content).size() - 1);
  std::vector<std::size_t> order(tokens.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps ties in their given order, so index order in tokens_ is exactly preference
  // order, which collect relies on.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
  for (const std::size_t i : order) tokens_.push_back(std::move(tokens[i]));

  nodes_.emplace_back();
  for (std::size_t index = 0; index < tokens_.size(); ++index) {
    const Token& token = tokens_[index];
    anyLeftStrip_ = anyLeftStrip_ || token.lstrip;
    // Contents are non-empty after the erase above, so front() exists; only positions starting
    // with one of these bytes need a trie walk.
    firstBytes_[static_cast<unsigned char>(token.content.front())] = true;
    int node = 0;
    for (const char c : token.content) {
      int next = child(node, static_cast<unsigned char>(c));
      if (next < 0) {
        next = static_cast<int>(nodes_.size());
        nodes_[static_cast<std::size_t>(node)].children.emplace_back(static_cast<unsigned char>(c),
                                                                     next);
        nodes_.emplace_back();
      }
      node = next;
    }
    // Duplicate contents end at the same node, which then lists their indices in ascending order.
    nodes_[static_cast<std::size_t>(node)].tokens.push_back(static_cast<int>(index));
  }
}

int AddedTokenMatcher::child(int node, unsigned char byte) const {
  for (const auto& [key, next] : nodes_[static_cast<std::size_t>(node)].children) {
    if (key == byte) return next;
  }
  return -1;
}

bool AddedTokenMatcher::wordBoundaryAround(std::string_view source, std::size_t start,
                                           std::size_t end) const {
  if (start > 0 && isWordCharacter(scalarBefore(source, start))) return false;
  return end >= source.size() || !isWordCharacter(text::decodeScalar(source, end).scalar);
}

void AddedTokenMatcher::collect(std::string_view source, std::size_t tokenStart, bool viaLeftStrip,
                                Candidate& best) const {
  int node = 0;
  for (std::size_t i = tokenStart; i < source.size(); ++i) {
    node = child(node, static_cast<unsigned char>(source[i]));
    if (node < 0) return;
    for (const int index : nodes_[static_cast<std::size_t>(node)].tokens) {
      const Token& token = tokens_[static_cast<std::size_t>(index)];
      // Indices at a node are ascending, so once one is no better than the current best, none
      // after it is either; a longer match therefore wins only with a smaller index.
      if (best.token >= 0 && best.token <= index) break;
      // A match reached by skipping white space counts only for tokens that swallow the space
      // before them.
      if (viaLeftStrip && !token.lstrip) continue;
      // A match must end on a scalar boundary of the input.
      if (i + 1 < source.size() && (static_cast<unsigned char>(source[i + 1]) & 0xC0) == 0x80)
        continue;
      if (token.singleWord && !wordBoundaryAround(source, tokenStart, i + 1)) continue;
      best = {index, tokenStart, i + 1};
    }
  }
}

std::vector<std::string> AddedTokenMatcher::split(std::string_view source) const {
  std::vector<std::string> sections;
  std::size_t position = 0;  // start of the text not yet given out
  std::size_t spaceRunEnd = 0;
  for (std::size_t p = 0; p < source.size();) {
    const auto byte = static_cast<unsigned char>(source[p]);
    const std::size_t step = byte < 0x80 ? 1 : text::decodeScalar(source, p).length;
    // With any lstrip token, every non-ASCII or ASCII-space position is checked, since a token may
    // follow white space starting there.
    const bool maySwallowSpace = anyLeftStrip_ && (byte >= 0x80 || std::isspace(byte));
    if (!firstBytes_[byte] && !maySwallowSpace) {
      p += step;
      continue;
    }
    Candidate best;
    collect(source, p, /*viaLeftStrip=*/false, best);
    if (maySwallowSpace) {
      // spaceRunEnd is reused at later positions inside the same white-space run so that the run
      // is measured once; it is reset after each match.
      if (spaceRunEnd <= p) spaceRunEnd = whiteSpaceEnd(source, p);
      if (spaceRunEnd > p) collect(source, spaceRunEnd, /*viaLeftStrip=*/true, best);
    }
    if (best.token < 0) {
      p += step;
      continue;
    }
    const Token& token = tokens_[static_cast<std::size_t>(best.token)];
    // Text from position up to p is emitted; white space between p and an lstrip match's
    // tokenStart is dropped.
    if (p > position) sections.emplace_back(source.substr(position, p - position));
    sections.emplace_back(source.substr(best.tokenStart, best.tokenEnd - best.tokenStart));
    position = token.rstrip ? whiteSpaceEnd(source, best.tokenEnd) : best.tokenEnd;
    p = position;
    spaceRunEnd = 0;
  }
  // Empty input still yields one empty section, so callers always get at least one.
  if (position < source.size() || sections.empty()) {
    sections.emplace_back(source.substr(position));
  }
  return sections;
}

}  // namespace morvane
