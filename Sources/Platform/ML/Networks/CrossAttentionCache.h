// The decoder's cross-attention keys and values of the encoder outputs in use, so that every token
// of a window reuses them. Shared by concurrent predictions.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Int8Matrix.h"
#include "Platform/ML/MLMultiArray.h"

namespace platform::ml {

class CrossAttentionCache {
 public:
  // A decoder fills floats with its keys and values in float32, or halves with its keys alone in
  // binary16 and roundedValues with its values in int8, every layer's heads in order.
  struct Values {
    kernels::FloatBuffer floats;
    kernels::HalfBuffer halves;
    std::vector<kernels::Int8Matrix> roundedValues;
  };

  // Values are kept while their encoder output lives, for at most `capacity` outputs at once
  // (the least recently used go first).
  explicit CrossAttentionCache(std::size_t capacity);
  ~CrossAttentionCache();
  CrossAttentionCache(const CrossAttentionCache&) = delete;
  CrossAttentionCache& operator=(const CrossAttentionCache&) = delete;

  // Drops, in every cache of the process, the values of encoder outputs that are gone, and the
  // spare values. Each cache notices gone outputs itself only at its next use: the encoder calls
  // this before a window, so that the last window's values (tens of megabytes) are not kept
  // beside the new window's buffers, which would raise the peak of a transcription by their size.
  static void dropExpired();

  // The values derived from `encoderOutput` (float16), computed by `compute` on first sight, into
  // values that are new or that an earlier output left and no one holds (`compute` sets them in
  // full). An array is recognised by its identifier and a sample of its contents, so an array
  // refilled in place is computed again (its old values given up first).
  std::shared_ptr<const Values> valuesFor(
      const std::shared_ptr<const MLMultiArray>& encoderOutput,
      const std::function<void(const MLMultiArray&, Values&)>& compute) const;

 private:
  struct Entry {
    std::weak_ptr<const MLMultiArray> array;
    std::uint64_t identifier;
    std::uint64_t fingerprint;
    std::shared_ptr<Values> values;
  };

  // Drops the entries that `drop` picks, under the lock; the values of one that no caller holds
  // any more become the spare.
  void dropWhere(const std::function<bool(const Entry&)>& drop) const;

  std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::list<Entry> entries_;  // most recently used first
  // A window's values are tens of megabytes: the last ones given up are kept for the next
  // window's, already mapped and faulted in.
  mutable std::shared_ptr<Values> spare_;
};

}  // namespace platform::ml
