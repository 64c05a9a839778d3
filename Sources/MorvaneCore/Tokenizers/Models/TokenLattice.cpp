/*
 * Holds candidate pieces over one sentence's scalars and finds the highest-scoring chain of pieces
 * that spans it. Node 0 marks the beginning and ends at offset 0; node 1 marks the end and starts
 * at the scalar count. insert indexes each piece both by its start and by its end. viterbi sweeps
 * positions left to right and links each node to the best-scoring node ending where it starts,
 * then walks back from the end node. sentence_ is only a view, so the text must outlive the
 * lattice.
 */
#include "MorvaneCore/Tokenizers/Models/TokenLattice.h"

#include <fmt/format.h>

#include <algorithm>

namespace morvane {

std::string TokenLatticeNode::description() const {
  return fmt::format(
      "TokenLatticeNode(tokenId: {}, startOffset: {}, length: {}, score: {}, prev: {}, "
      "backtraceScore: {})",
      tokenId, startOffset, length, score, prev >= 0 ? "true" : "false", backtraceScore);
}

TokenLattice::TokenLattice(std::string_view sentence, std::vector<std::size_t> boundaries,
                           std::int64_t bosTokenId, std::int64_t eosTokenId)
    : sentence_(sentence), boundaries_(std::move(boundaries)) {
  const std::size_t n = characterCount();
  startingNodes_.resize(n + 1);
  endingNodes_.resize(n + 1);
  nodes_.push_back({bosTokenId, 0, 0, 0});
  nodes_.push_back({eosTokenId, static_cast<std::int64_t>(n), 0, 0});
  startingNodes_[n].push_back(1);
  endingNodes_[0].push_back(0);
}

void TokenLattice::insert(std::int64_t startOffset, std::int64_t length, double score,
                          std::int64_t tokenId) {
  const int index = static_cast<int>(nodes_.size());
  nodes_.push_back({tokenId, startOffset, length, score});
  // startOffset + length must not exceed the scalar count, or these indexes leave the vectors.
  startingNodes_[static_cast<std::size_t>(startOffset)].push_back(index);
  endingNodes_[static_cast<std::size_t>(startOffset + length)].push_back(index);
}

std::vector<int> TokenLattice::viterbi() {
  for (std::size_t i = 0; i < startingNodes_.size(); ++i) {
    // A position where no node starts cannot be crossed, so there is no path.
    if (startingNodes_[i].empty()) return {};
    for (const int right : startingNodes_[i]) {
      TokenLatticeNode& node = nodes_[static_cast<std::size_t>(right)];
      node.prev = -1;
      int best = -1;
      double bestScore = 0;
      for (const int left : endingNodes_[i]) {
        // Ties keep the first node listed, because only a strictly greater score replaces it.
        const double candidate = nodes_[static_cast<std::size_t>(left)].backtraceScore + node.score;
        if (best < 0 || candidate > bestScore) {
          best = left;
          bestScore = candidate;
        }
      }
      if (best >= 0) {
        node.prev = best;
        node.backtraceScore = bestScore;
      }
    }
  }
  std::vector<int> path;
  // The beginning node keeps prev -1, so the walk stops before it. BOS(0) ← A(2) ← B(3) ← EOS(1)
  // pushes 3, then 2, and reversing gives [2, 3].
  for (int index = nodes_[1].prev; index >= 0 && nodes_[static_cast<std::size_t>(index)].prev >= 0;
       index = nodes_[static_cast<std::size_t>(index)].prev) {
    path.push_back(index);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<std::string> TokenLattice::tokens() {
  std::vector<std::string> texts;
  for (const int index : viterbi()) {
    const TokenLatticeNode& node = nodes_[static_cast<std::size_t>(index)];
    // Scalar offsets become byte offsets through boundaries_.
    const std::size_t start = boundaries_[static_cast<std::size_t>(node.startOffset)];
    const std::size_t end = boundaries_[static_cast<std::size_t>(node.startOffset + node.length)];
    texts.emplace_back(sentence_.substr(start, end - start));
  }
  return texts;
}

}  // namespace morvane
