// The lattice of candidate pieces over one sentence, searched for the best path (Viterbi).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct TokenLatticeNode {
  std::int64_t tokenId;
  std::int64_t startOffset;  // in scalars
  std::int64_t length;       // in scalars
  // Scores are summed in double precision: the files' scores are doubles, and equal-scoring paths
  // must tie (or not) as they do where the files were made.
  double score;
  int prev = -1;  // index into the lattice's nodes; -1 when absent
  double backtraceScore = 0;

  std::string description() const;
};

class TokenLattice {
 public:
  // `boundaries` are the byte offsets of the sentence's scalar boundaries (0 .. size).
  TokenLattice(std::string_view sentence, std::vector<std::size_t> boundaries,
               std::int64_t bosTokenId, std::int64_t eosTokenId);

  std::size_t characterCount() const { return boundaries_.size() - 1; }

  void insert(std::int64_t startOffset, std::int64_t length, double score, std::int64_t tokenId);

  // The best path from the start of the sentence to its end, as node indices; empty when there is
  // none.
  std::vector<int> viterbi();

  // The sentence's text under each node of the best path.
  std::vector<std::string> tokens();

 private:
  std::string_view sentence_;
  std::vector<std::size_t> boundaries_;
  std::vector<TokenLatticeNode> nodes_;  // [0] beginning, [1] end
  std::vector<std::vector<int>> startingNodes_;
  std::vector<std::vector<int>> endingNodes_;
};

}  // namespace morvane
