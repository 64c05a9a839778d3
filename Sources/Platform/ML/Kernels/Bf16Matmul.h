// A oneDNN matrix product of one shape in bfloat16, sums and results in float32: created once per
// shape for the process and reused, and run on the calling thread alone. The kernels' own threads
// share a product's tiles out, so that the caller's thread count holds for it as for every other
// kernel, no second pool of threads (oneDNN's OpenMP team) competes with the first, and each
// result is summed in one order whatever the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::ml::kernels {

// How a product's weights w[depth, columns] are held: in the layout oneDNN picks for the shape
// (reordered once, when a model loads), or as given, row-major either way round.
enum class Bf16Weights { reordered, columnsMajor, depthMajor };

class Bf16Matmul {
 public:
  // The product y[rows, columns] = scale · x[rows, depth] · w[depth, columns], x and y row-major
  // and dense. Throws std::runtime_error where oneDNN cannot make it.
  static const Bf16Matmul& of(int rows, int depth, int columns, Bf16Weights weights,
                              float scale = 1);

  // Bytes of weights in this product's layout.
  std::size_t weightsBytes() const;
  // Writes w, given as float32 rows of `depth` inputs for each of `columns` outputs, `stride`
  // floats apart, in this product's layout (reordered weights only).
  void reorderWeights(const float* w, long stride, void* out) const;
  // y = scale · x · w, on this thread alone.
  void run(const std::uint16_t* x, const void* weights, float* y) const;
  // The oneDNN implementation that runs, such as "brg:avx512_core_bf16".
  const std::string& implementation() const { return implementation_; }

  struct Primitive;
  explicit Bf16Matmul(std::unique_ptr<Primitive> primitive);
  ~Bf16Matmul();
  Bf16Matmul(const Bf16Matmul&) = delete;
  Bf16Matmul& operator=(const Bf16Matmul&) = delete;

 private:
  std::unique_ptr<Primitive> primitive_;
  std::string implementation_;
};

// Whether oneDNN has a bfloat16 product on this processor other than its reference loops: the
// processor's matrix units (AMX), its bfloat16 dot products (AVX-512 BF16), or AVX-512 without
// them. Where not, the reduced path keeps its products in float32.
bool bf16ProductsAvailable();

// The nearest bfloat16 of each value, ties to even; a NaN stays one.
void floatToBf16(const float* in, std::uint16_t* out, std::size_t count);

}  // namespace platform::ml::kernels
