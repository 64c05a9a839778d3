#include "Platform/ML/Ops/SelfAttention.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/FusedAttention.h"
#include "Platform/ML/Kernels/OnlineSoftmax.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/VectorMath.h"

namespace platform::ml::ops {

namespace {

using kernels::DnnlMatmul;
using kernels::DnnlType;
using kernels::DnnlWeights;

// Queries a task takes, and keys a block: a block's scores (128 KB) and weights stay in a core's
// second-level cache beside the head's keys and values.
constexpr int kQueryRows = 128;
constexpr int kKeyColumns = 256;

// The products of a task: the scores of a whole or last block of queries against a whole or last
// block of keys, and the values they weigh, the first block's written and the others' added.
struct Products {
  const DnnlMatmul* scores[2][2];
  const DnnlMatmul* values[2][2][2];

  Products(int length, int headSize, DnnlType type) {
    const int lastRows = length - (length - 1) / kQueryRows * kQueryRows;
    const int lastKeys = length - (length - 1) / kKeyColumns * kKeyColumns;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
    for (int lastQuery : {0, 1})
      for (int lastBlock : {0, 1}) {
        const int rows = lastQuery ? lastRows : std::min(kQueryRows, length);
        const int keys = lastBlock ? lastKeys : std::min(kKeyColumns, length);
        // The keys are read as they lie, transposed; the values as they lie.
        scores[lastQuery][lastBlock] = &DnnlMatmul::of({.rows = rows,
                                                        .depth = headSize,
                                                        .columns = keys,
                                                        .input = type,
                                                        .weights = DnnlWeights::columnsMajor,
                                                        .scale = scale});
        for (int added : {0, 1})
          values[lastQuery][lastBlock][added] = &DnnlMatmul::of({.rows = rows,
                                                                 .depth = keys,
                                                                 .columns = headSize,
                                                                 .input = type,
                                                                 .weights = DnnlWeights::depthMajor,
                                                                 .accumulate = added == 1});
      }
  }
};

// Queries a task of the fused kernel takes: whole groups of its rows, and a window's 1500
// positions in twelve tasks a head.
constexpr int kFusedQueryRows = 126;

// Each apply's number, so that a thread knows whether the head it packed is this apply's.
std::atomic<std::uint64_t> applies{0};

template <class Element>
void attendFused(const Element* heads, int count, int length, int width, Element* out) {
  using kernels::kFusedHeadSize;
  const int queryBlocks = (length + kFusedQueryRows - 1) / kFusedQueryRows;
  const float scale = 1.0f / std::sqrt(static_cast<float>(kFusedHeadSize));
  const std::uint64_t apply = applies.fetch_add(1, std::memory_order_relaxed) + 1;
  const auto rowOf = [&](int block, int row) {
    return heads + (static_cast<std::size_t>(block) * length + row) * kFusedHeadSize;
  };
  // A thread packs each head it takes part in.
  kernels::parallelForGroups(count, queryBlocks, [&](std::int64_t group, int block) {
    thread_local kernels::PackedHead<Element> packed;
    thread_local std::uint64_t packedApply = 0;
    thread_local int packedHead = -1;
    const auto head = static_cast<int>(group);
    if (packedApply != apply || packedHead != head) {
      packed.pack(rowOf(count + head, 0), rowOf(2 * count + head, 0), length);
      packedApply = apply;
      packedHead = head;
    }
    const int first = block * kFusedQueryRows;
    kernels::attend(rowOf(head, first), std::min(kFusedQueryRows, length - first), packed, scale,
                    out + static_cast<std::size_t>(first) * width + head * kFusedHeadSize,
                    static_cast<std::size_t>(width));
  });
}

}  // namespace

void SelfAttention::apply(const void* heads, int length, void* out) const {
  if (length <= 0) return;
  const int headSize = width / this->heads;
  if (headSize == kernels::kFusedHeadSize && kernels::fusedAttentionAvailable(type)) {
    if (type == DnnlType::bf16)
      attendFused(static_cast<const std::uint16_t*>(heads), this->heads, length, width,
                  static_cast<std::uint16_t*>(out));
    else
      attendFused(static_cast<const float*>(heads), this->heads, length, width,
                  static_cast<float*>(out));
    return;
  }
  const int queryBlocks = (length + kQueryRows - 1) / kQueryRows;
  const int keyBlocks = (length + kKeyColumns - 1) / kKeyColumns;
  const std::size_t element = kernels::bytesOf(type);
  const Products products(length, headSize, type);
  // Row `row` of block `block` (every head's queries, then keys, then values).
  const auto rowOf = [&](int block, int row) {
    return static_cast<const std::byte*>(heads) +
           (static_cast<std::size_t>(block) * length + row) * headSize * element;
  };
  // Tasks of a head follow each other, so that a thread's tasks share the head's keys and values.
  kernels::parallelFor(
      static_cast<std::int64_t>(this->heads) * queryBlocks, /*grain=*/1,
      [&](std::int64_t begin, std::int64_t end) {
        // Kept by each thread: fresh blocks each time would be mapped anew and faulted in.
        thread_local kernels::FloatBuffer scores, floats, results;
        thread_local kernels::HalfBuffer rounded;
        thread_local std::vector<kernels::SoftmaxRow> rows;
        thread_local std::vector<float> rescale;
        scores.resize(static_cast<std::size_t>(kQueryRows) * kKeyColumns);
        if (type == DnnlType::bf16)
          rounded.resize(scores.size());
        else
          floats.resize(scores.size());
        void* weights = type == DnnlType::bf16 ? static_cast<void*>(rounded.data()) : floats.data();
        results.resize(static_cast<std::size_t>(kQueryRows) * headSize);
        rows.resize(kQueryRows);
        rescale.resize(kQueryRows);
        for (std::int64_t task = begin; task < end; ++task) {
          const int head = static_cast<int>(task / queryBlocks);
          const int queryBlock = static_cast<int>(task % queryBlocks);
          const int first = queryBlock * kQueryRows;
          const int count = std::min(kQueryRows, length - first);
          const bool lastQuery = queryBlock == queryBlocks - 1;
          std::fill_n(rows.begin(), count, kernels::SoftmaxRow{});
          for (int block = 0; block < keyBlocks; ++block) {
            const int key = block * kKeyColumns;
            const int keys = std::min(kKeyColumns, length - key);
            const bool lastBlock = block == keyBlocks - 1;
            products.scores[lastQuery][lastBlock]->run(
                rowOf(head, first), rowOf(this->heads + head, key), scores.data());
            for (int r = 0; r < count; ++r) {
              const float* rowScores = scores.data() + static_cast<std::size_t>(r) * keys;
              if (type == DnnlType::bf16)
                rescale[r] = kernels::softmaxBlock(
                    rowScores, keys, rows[r], rounded.data() + static_cast<std::size_t>(r) * keys);
              else
                rescale[r] = kernels::softmaxBlock(
                    rowScores, keys, rows[r], floats.data() + static_cast<std::size_t>(r) * keys);
              if (block > 0 && rescale[r] != 1)
                kernels::scaleInPlace(results.data() + static_cast<std::size_t>(r) * headSize,
                                      rescale[r], static_cast<std::size_t>(headSize));
            }
            products.values[lastQuery][lastBlock][block > 0]->run(
                weights, rowOf(2 * this->heads + head, key), results.data());
          }
          for (int r = 0; r < count; ++r) {
            float* result = results.data() + static_cast<std::size_t>(r) * headSize;
            kernels::scaleInPlace(result, 1.0f / rows[r].sum, static_cast<std::size_t>(headSize));
            const std::size_t at = (static_cast<std::size_t>(first + r) * width + head * headSize);
            if (type == DnnlType::bf16)
              kernels::floatToBf16(result, static_cast<std::uint16_t*>(out) + at,
                                   static_cast<std::size_t>(headSize));
            else
              std::copy_n(result, headSize, static_cast<float*>(out) + at);
          }
        }
      });
}

}  // namespace platform::ml::ops
