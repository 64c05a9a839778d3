// A weight matrix rounded to int8 in the tiles that Int8Gemv.h reads, with one scale for each
// output and group of kInt8Group inputs (the group's largest magnitude over 127): about half the
// bytes of binary16, and reading the weights is what a decoding step's speed is bound by. Small
// groups keep the rounding error near that of the typical weight rather than of a row's largest
// (groups of 16 rather than 32 keep a decoder's logits well within the reduced path's bound, for
// scales of an eighth of the elements' bytes rather than a sixteenth). Scales in bfloat16 are
// rounded up, so that no element needs more than 127.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ML/Kernels/FloatBuffer.h"
#include "Platform/ML/Kernels/Int8Gemv.h"
#include "Platform/ML/Kernels/Matrix.h"

namespace platform::ml::kernels {

// The product a matrix is rounded for: y = m·x (outputs along its rows) or y = mᵀ·x (outputs
// along its columns, as a head's cross-attention values are weighed). Tiles follow each other along
// the matrix's rows either way, so that a slice of rows is one run of memory.
enum class Int8Product { rows, transposed };

class Int8Matrix {
 public:
  // Rounds a float32 or binary16 matrix, in parallel; missing rows and columns of the last tiles
  // are zeros.
  Int8Matrix(const Matrix& source, Int8Product product);
  // Room for a rows × columns matrix, rounded a band at a time by roundRows.
  Int8Matrix(int rows, int columns, Int8Product product);
  // An empty matrix, to be assigned one rounded elsewhere.
  Int8Matrix() = default;

  // Rounds rows [first, first + count) from float32 rows `stride` apart: `first` starts a band of
  // tiles (kInt8Lanes rows for y = m·x, kInt8Group for y = mᵀ·x) and the rows end one or the
  // matrix. Bands are independent, so threads may round different bands at once.
  void roundRows(int first, int count, const float* source, long stride);

  // Borrows this matrix's tiles, for the product it was rounded for only.
  Matrix view() const;

 private:
  // Bands of whole tiles along the rows: of kInt8Lanes rows for y = m·x, kInt8Group for y = mᵀ·x.
  int bandRows() const;
  int bands() const;
  int tilesPerBand() const;
  // Rounds band `band` from bandRows() rows `stride` apart.
  void roundBand(int band, const float* rows, long stride);

  std::vector<Int8Tile, UnsetAllocator<Int8Tile>> tiles_;
  int rows_ = 0;
  int columns_ = 0;
  Int8Product product_ = Int8Product::rows;
};

// The tiles of an int8 view rounded for y = m·x, from row `first` (a multiple of kInt8Lanes) on.
Int8Tiles rowsTiles(const Matrix& m, int first);
// The tiles of an int8 view rounded for y = mᵀ·x, from row `first` (a multiple of kInt8Group) on.
Int8Tiles transposedTiles(const Matrix& m, int first);

}  // namespace platform::ml::kernels
