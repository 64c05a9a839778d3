#include "Platform/ML/Kernels/Int8Matrix.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Platform/ML/Kernels/NarrowGemv.h"
#include "Platform/ML/Kernels/Threads.h"

namespace platform::ml::kernels {

namespace {

constexpr float kLargest = 127;

// The bfloat16 scale of a group whose largest magnitude is `largest`, rounded up.
std::uint16_t scaleFor(float largest) {
  return static_cast<std::uint16_t>((std::bit_cast<std::uint32_t>(largest / kLargest) + 0xFFFF) >>
                                    16);
}

}  // namespace

Int8Matrix::Int8Matrix(const Matrix& source)
    : values_(static_cast<std::size_t>(source.rows) * source.columns),
      scales_(static_cast<std::size_t>(source.rows) *
              ((source.columns + kInt8Group - 1) / kInt8Group)),
      rows_(source.rows),
      columns_(source.columns) {
  parallelFor(rows_, /*grain=*/16, [&](std::int64_t begin, std::int64_t end) {
    std::vector<float> row(static_cast<std::size_t>(columns_));
    const int groups = (columns_ + kInt8Group - 1) / kInt8Group;
    for (auto i = begin; i < end; ++i) {
      matrixRow(source, static_cast<int>(i), row.data());
      std::int8_t* out = values_.data() + i * columns_;
      for (int g = 0; g < groups; ++g) {
        const int first = g * kInt8Group, last = std::min(columns_, first + kInt8Group);
        float largest = 0;
        for (int j = first; j < last; ++j) largest = std::max(largest, std::abs(row[j]));
        // A group of zeros keeps a zero scale. Elements are rounded against the scale as stored.
        const std::uint16_t scale = scaleFor(largest);
        scales_[i * groups + g] = scale;
        const float inverse = scale > 0 ? 1 / scaleValue(scale) : 0;
        for (int j = first; j < last; ++j)
          out[j] =
              static_cast<std::int8_t>(std::clamp<long>(std::lrint(row[j] * inverse), -127, 127));
      }
    }
  });
}

Matrix Int8Matrix::view() const {
  return {values_.data(), ElementType::int8, rows_, columns_, scales_.data()};
}

}  // namespace platform::ml::kernels
