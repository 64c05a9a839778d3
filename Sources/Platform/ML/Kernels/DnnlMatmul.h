// A oneDNN matrix product of one shape, in bfloat16 or float32 (sums in float32 either way):
// created once per shape for the process and reused, and run on the calling thread alone. The
// kernels' own threads share a product's tiles out, so that the caller's thread count holds for it
// as for every other kernel, no second pool of threads (oneDNN's OpenMP team) competes with the
// first, and each result is summed in one order whatever the thread count. The steps that follow
// a product (bias, a residual sum, GELU, the rounding of its results) run in it, on the results
// while they are in registers.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::ml::kernels {

// Element types of a product's inputs and results.
enum class DnnlType { f32, bf16 };

inline std::size_t bytesOf(DnnlType type) {
  return type == DnnlType::bf16 ? 2 : 4;
}

// How a product's weights w[depth, columns] are held: in the layout oneDNN picks for the depth and
// columns (reordered once, when a model loads), or as given, row-major either way round.
enum class DnnlWeights { reordered, columnsMajor, depthMajor };

struct DnnlShape {
  int rows = 0;
  int depth = 0;
  int columns = 0;
  DnnlType input = DnnlType::bf16;  // of x and w
  DnnlType output = DnnlType::f32;  // of y
  DnnlWeights weights = DnnlWeights::reordered;
  float scale = 1;          // of x · w
  bool bias = false;        // float32 bias[columns] added to every row
  bool accumulate = false;  // y (float32) += the product, rather than y =
  bool gelu = false;        // GELU (the exact erf form) of the result, after the rest

  auto operator<=>(const DnnlShape&) const = default;
};

class DnnlMatmul {
 public:
  // The product y[rows, columns] = x[rows, depth] · w[depth, columns], x and y row-major and
  // dense. Reordered weights are in one layout for a depth and columns whatever the rows, so that
  // one copy serves products of any row count. Throws std::runtime_error where oneDNN cannot make
  // it.
  static const DnnlMatmul& of(const DnnlShape& shape);

  // Bytes of reordered weights w[depth, columns] of `type`, in the layout of their products.
  static std::size_t reorderedBytes(int depth, int columns, DnnlType type);
  // Writes w, given as float32 rows of `depth` inputs for each of `columns` outputs, `stride`
  // floats apart, in that layout, of `type`.
  static void reorder(int depth, int columns, DnnlType type, const float* w, long stride,
                      void* out);
  // y = x · w (and what the shape adds), on this thread alone.
  void run(const void* x, const void* weights, void* y, const float* bias = nullptr) const;
  // The oneDNN implementation that runs, such as "brg:avx512_core_bf16".
  const std::string& implementation() const { return implementation_; }

  struct Primitive;
  explicit DnnlMatmul(std::unique_ptr<Primitive> primitive);
  ~DnnlMatmul();
  DnnlMatmul(const DnnlMatmul&) = delete;
  DnnlMatmul& operator=(const DnnlMatmul&) = delete;

 private:
  std::unique_ptr<Primitive> primitive_;
  std::string implementation_;
};

// Whether oneDNN has a bfloat16 product on this processor other than its reference loops: the
// processor's matrix units (AMX), its bfloat16 dot products (AVX-512 BF16), or AVX-512 without
// them. Where not, the reduced path keeps its products in float32.
bool bf16ProductsAvailable();

}  // namespace platform::ml::kernels
