// Products of many rows with packed matrices, x[count, inputs] · mᵀ, in tiles of a band of rows by
// a panel of outputs that the kernels' threads take one at a time as they come free, each tile a
// oneDNN product on its thread alone. A tile's results, the bias and what follows already added,
// are handed over while they are in cache, to be put where they belong. Every tile has a shape
// set by the product alone, so that no result depends on the thread count.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "Platform/ML/Kernels/DnnlMatmul.h"
#include "Platform/ML/Kernels/PackedMatrix.h"

namespace platform::ml::kernels {

// Rows a band takes (a multiple of 16); a product's last band takes what is left.
constexpr int kBandRows = 128;

// A matrix of a product, with its bias [outputs] or none.
struct TileProduct {
  const PackedMatrix* matrix = nullptr;
  const float* bias = nullptr;
};

// What the tiles hand over: float32 results, or (where the matrices are bfloat16) results rounded
// to it; GELU of them where asked.
struct TileResults {
  DnnlType type = DnnlType::f32;
  bool gelu = false;
};

// store(product, first, rows, panel, out): the results of rows [first, first + rows) and the
// panel's outputs, out[rows, panelColumns(panel)] row-major. Each call is for a tile of its own.
using TileStore =
    std::function<void(std::size_t product, int first, int rows, int panel, const void* out)>;
// gather(first, rows): where rows [first, first + rows) of x are, [rows, inputs] row-major in the
// matrices' element type, made as a tile asks for them (in a buffer of the calling thread's).
using TileRows = std::function<const void*(int first, int rows)>;

// A term of a sum of products: a matrix and the rows it takes, x[count, inputs] row-major and
// dense in its element type.
struct TileTerm {
  const PackedMatrix* matrix = nullptr;
  const void* x = nullptr;
};

// Stores for the products of one matrix, that put each tile's results in place in y[count,
// outputs] row-major: as they are (of the element type `results`)...
TileStore copiedTo(const PackedMatrix& m, DnnlType results, void* y);
// ...or added to addend[count, outputs] (which may be y itself, for a residual sum), float32.
TileStore addedTo(const PackedMatrix& m, const float* addend, float* y);

// Every tile of the products of x with each matrix (all of one shape and type).
void productTiles(std::span<const TileProduct> products, int count, const TileRows& gather,
                  const TileResults& results, const TileStore& store);
// The same with x[count, inputs] row-major and dense in the matrices' element type.
void productTiles(std::span<const TileProduct> products, const void* x, int count,
                  const TileResults& results, const TileStore& store);
// Every tile of one sum of products, Σ x_i · m_iᵀ + bias (all matrices of one shape and type),
// summed in the tile: the results and GELU come of the whole sum. Stores are for product 0.
void sumTiles(std::span<const TileTerm> terms, const float* bias, int count,
              const TileResults& results, const TileStore& store);

}  // namespace platform::ml::kernels
