// Writing one decoding step's cache entries and alignment weights into a decoding's inputs.
#include <algorithm>
#include <cstdint>

#include "Telvari/Core/TextDecoding.h"

namespace telvari {

using platform::ml::MLMultiArray;

namespace {

// The copies move raw 16-bit elements; arrays of another element size or rank are not touched.
bool holdsHalves(const MLMultiArray& array, std::size_t minimumRank) {
  // Any element type two bytes wide passes, so the copies move bits without reading them as
  // numbers; extra trailing dimensions beyond the minimum rank are allowed but never indexed.
  return platform::ml::elementSize(array.dataType()) == sizeof(std::uint16_t) &&
         array.shape().size() >= minimumRank;
}

}  // namespace

// Each cache gets the slice's columns along dimension 3 from `insertAtIndex` on, for every index
// of dimension 1. Dimensions 0 and 2 always stay at index 0, because offsets use only strides 1
// and 3. Any array that fails the check makes the whole call a silent no-op.
void TextDecoding::updateKVCache(MLMultiArray& keyTensor, const MLMultiArray& keySlice,
                                 MLMultiArray& valueTensor, const MLMultiArray& valueSlice,
                                 std::int64_t insertAtIndex) {
  if (!holdsHalves(keyTensor, 4) || !holdsHalves(valueTensor, 4) || !holdsHalves(keySlice, 4) ||
      !holdsHalves(valueSlice, 4))
    return;
  // The smallest dimension-1 extent of the four arrays, so no row index goes past any of them.
  const auto rows = std::min(
      {keyTensor.shape()[1], valueTensor.shape()[1], keySlice.shape()[1], valueSlice.shape()[1]});
  const auto columns = std::min(keyTensor.shape()[3], valueTensor.shape()[3]);
  const auto count = std::min(keySlice.shape()[3], valueSlice.shape()[3]);
  // Only the columns that lie inside the caches are written.
  const auto first = std::max<std::int64_t>(0, -insertAtIndex);
  const auto last = std::min(count, columns - insertAtIndex);
  // An insert position past the cache's end, or so far negative that no slice column lands inside,
  // writes nothing.
  if (first >= last) return;

  auto* keys = static_cast<std::uint16_t*>(keyTensor.dataPointer());
  auto* values = static_cast<std::uint16_t*>(valueTensor.dataPointer());
  const auto* keyUpdates = static_cast<const std::uint16_t*>(keySlice.dataPointer());
  const auto* valueUpdates = static_cast<const std::uint16_t*>(valueSlice.dataPointer());
  // Strides count elements, not bytes, so they index the 16-bit pointers directly.
  const auto& kS = keyTensor.strides();
  const auto& vS = valueTensor.strides();
  const auto& ksS = keySlice.strides();
  const auto& vsS = valueSlice.strides();
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t i = first; i < last; ++i) {
      // Key and value for the same column are written together, at the same cache position.
      const auto p = insertAtIndex + i;
      keys[r * kS[1] + p * kS[3]] = keyUpdates[r * ksS[1] + i * ksS[3]];
      values[r * vS[1] + p * vS[3]] = valueUpdates[r * vsS[1] + i * vsS[3]];
    }
  }
}

// Writes one row of the alignment weights from row 0 of the slice, reading along the slice's
// dimension 1.
void TextDecoding::updateAlignmentWeights(MLMultiArray& alignmentTensor,
                                          const MLMultiArray& alignmentSlice,
                                          std::int64_t insertAtIndex) {
  if (!holdsHalves(alignmentTensor, 2) || !holdsHalves(alignmentSlice, 2)) return;
  // The row of the token this step predicts.
  const auto row = insertAtIndex + 1;
  // insertAtIndex -1 writes row 0. An index whose next row falls outside the tensor is skipped
  // silently.
  if (row < 0 || row >= alignmentTensor.shape()[0]) return;
  // Columns beyond the shorter of the two widths are left untouched.
  const auto columns = std::min(alignmentTensor.shape()[1], alignmentSlice.shape()[1]);
  auto* weights = static_cast<std::uint16_t*>(alignmentTensor.dataPointer());
  const auto* updates = static_cast<const std::uint16_t*>(alignmentSlice.dataPointer());
  const auto& aS = alignmentTensor.strides();
  const auto sliceStride = alignmentSlice.strides()[1];
  for (std::int64_t c = 0; c < columns; ++c)
    weights[row * aS[0] + c * aS[1]] = updates[c * sliceStride];
}

}  // namespace telvari
