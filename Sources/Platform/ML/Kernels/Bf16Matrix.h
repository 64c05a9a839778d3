// A weight matrix rounded to bfloat16 for products of many rows, as an encoder window's layers
// and a window's cross-attention keys and values: its outputs in panels, each in the layout that
// oneDNN picks for a tile of kBf16TileRows rows, so that one product's tiles spread over the
// kernels' threads. Processors with bfloat16 dot products or matrix units run these products
// several times as fast as float32 ones; sums stay in float32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Platform/ML/Kernels/Bf16Matmul.h"
#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::kernels {

// Rows of x a tile takes; a product's last tile is padded with zeros.
constexpr int kBf16TileRows = 192;

class Bf16Matrix {
 public:
  // Rounds a float32 or binary16 matrix [outputs, inputs] to the nearest bfloat16, in parallel,
  // in panels of whole units of `unit` outputs (a head's columns, where a product's results are
  // kept a head at a time); missing outputs of the last panel are zeros.
  explicit Bf16Matrix(const Matrix& source, int unit = 1);
  // Views point at the matrix itself, which stays where it was made.
  Bf16Matrix(const Bf16Matrix&) = delete;
  Bf16Matrix& operator=(const Bf16Matrix&) = delete;

  // Borrows this matrix, for matrixProduct and the tiles below only.
  Matrix view() const;

  int panels() const { return panels_; }
  // Outputs of each panel (the last one's beyond the matrix's rows are zeros).
  int panelColumns() const { return panelColumns_; }
  // out[kBf16TileRows, panelColumns()] = x[kBf16TileRows, inputs] · panel ᵀ, on this thread.
  void panelProduct(int panel, const std::uint16_t* x, float* out) const;
  // The oneDNN implementation of the panels' products.
  const std::string& implementation() const { return product_->implementation(); }

 private:
  std::vector<std::byte, UnsetAllocator<std::byte>> panelBytes_;
  const Bf16Matmul* product_ = nullptr;
  std::size_t panelSize_ = 0;
  int rows_ = 0;
  int columns_ = 0;
  int panels_ = 0;
  int panelColumns_ = 0;
};

// The tiles of products x[count, inputs] · m_iᵀ with matrices of one shape and panels, spread
// over the threads in one pass: band(first, rows, x) sets rows [first, first + rows) of x in
// bfloat16 (the tile's rows past them are zeros), and tile(i, first, rows, panel, out) takes the
// results out[kBf16TileRows, panelColumns()] of m_i's panel for those rows. Each call is for a
// tile of its own.
using Bf16Band = std::function<void(int first, int rows, std::uint16_t* x)>;
using Bf16Tile =
    std::function<void(std::size_t matrix, int first, int rows, int panel, float* out)>;
void bf16Tiles(std::span<const Bf16Matrix* const> matrices, int count, const Bf16Band& band,
               const Bf16Tile& tile);

// y[count, m.rows] = x[count, m.columns] · mᵀ + beta · y (+ bias[m.rows] on every row of y), m a
// bfloat16 view; x is rounded to bfloat16 as it is read. Each output is summed by one thread in
// one order, whatever the thread count. Only where bf16ProductsAvailable().
void gemmBf16(const Matrix& m, const float* x, int count, float beta, float* y,
              const float* bias = nullptr);

// The same with beta = 0 and y rounded to bfloat16, kept in blocks of `columnBlock` columns (a
// multiple of m's unit that divides m.rows), one after another, each [count, columnBlock]
// row-major: a head's queries, keys or values together.
void gemmBf16(const Matrix& m, const float* x, int count, std::uint16_t* y, int columnBlock,
              const float* bias);

}  // namespace platform::ml::kernels
