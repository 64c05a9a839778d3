// Splits added tokens off input text with a literal matcher (a byte trie), so that any number of
// added tokens works and none is ever dropped.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class AddedTokenMatcher {
 public:
  struct Token {
    std::string content;
    bool lstrip = false;      // swallows the white space before it
    bool rstrip = false;      // swallows the white space after it
    bool singleWord = false;  // matches only when no word character touches it
  };

  // Tokens are tried longest first (in characters), ties in the given order; empty contents are
  // skipped.
  explicit AddedTokenMatcher(std::vector<Token> tokens);

  bool empty() const { return tokens_.empty(); }

  // The stretches between added tokens and the added tokens themselves (without the white space
  // that their strip flags swallowed), in order; text without added tokens is one section.
  std::vector<std::string> split(std::string_view text) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> children;
    std::vector<int> tokens;  // indices of the tokens ending here
  };
  struct Candidate {
    int token = -1;
    std::size_t tokenStart = 0;
    std::size_t tokenEnd = 0;
  };

  int child(int node, unsigned char byte) const;
  // The best token that starts exactly at `tokenStart`, improving on `best`.
  void collect(std::string_view text, std::size_t tokenStart, bool viaLeftStrip,
               Candidate& best) const;
  bool wordBoundaryAround(std::string_view text, std::size_t start, std::size_t end) const;

  std::vector<Token> tokens_;
  std::vector<Node> nodes_;
  std::array<bool, 256> firstBytes_{};
  bool anyLeftStrip_ = false;
};

}  // namespace morvane
