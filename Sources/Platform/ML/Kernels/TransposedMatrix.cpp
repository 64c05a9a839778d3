/*
 * Makes a transposed copy of a matrix. The constructor sizes its own bytes to the source's, swaps
 * rows and columns, and copies the elements in square tiles, spread over the kernels' threads by
 * bands of source rows. view() then hands out a Matrix over those bytes. Float16 elements move as
 * 16-bit words, any other type as 32-bit ones.
 */
#include "Platform/ML/Kernels/TransposedMatrix.h"

#include <algorithm>
#include <cstdint>

#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::kernels {

namespace {

// Square tiles: a tile's source rows and target rows both stay in the cache while it is copied.
constexpr int kTile = 32;

// Element (i, j) goes to target[j * rows + i]: with 3 rows and 2 columns, source index 1, which is
// (0, 1), lands at 1 * 3 + 0 = 3.
template <class Element>
void transpose(const Element* source, int rows, int columns, Element* target) {
  const int rowTiles = (rows + kTile - 1) / kTile;
  // Each band writes its own target columns, so bands never write the same element, and grain 1
  // lets even two bands split.
  parallelFor(rowTiles, /*grain=*/1, [&](std::int64_t begin, std::int64_t end) {
    for (auto tile = static_cast<int>(begin); tile < end; ++tile) {
      // The last band is cut short: with 70 rows, band 2 covers rows 64 to 69.
      const int firstRow = tile * kTile, lastRow = std::min(rows, firstRow + kTile);
      for (int firstColumn = 0; firstColumn < columns; firstColumn += kTile) {
        const int lastColumn = std::min(columns, firstColumn + kTile);
        for (int i = firstRow; i < lastRow; ++i)
          for (int j = firstColumn; j < lastColumn; ++j)
            target[static_cast<long>(j) * rows + i] = source[static_cast<long>(i) * columns + j];
      }
    }
  });
}

}  // namespace

TransposedMatrix::TransposedMatrix(const Matrix& source)
    : bytes_(bytesOf(source).size()),
      type_(source.type),
      rows_(source.columns),
      columns_(source.rows) {
  if (type_ == ElementType::float16)
    transpose(static_cast<const std::uint16_t*>(source.data), source.rows, source.columns,
              reinterpret_cast<std::uint16_t*>(bytes_.data()));
  else
    transpose(static_cast<const std::uint32_t*>(source.data), source.rows, source.columns,
              reinterpret_cast<std::uint32_t*>(bytes_.data()));
}

// The view points into bytes_, so it is only good while this object lives.
Matrix TransposedMatrix::view() const {
  return {bytes_.data(), type_, rows_, columns_};
}

}  // namespace platform::ml::kernels
