/*
 * Builds, keeps and runs oneDNN matrix products that take bfloat16 inputs and give float32
 * results, one for each distinct (rows, depth, columns, weight layout, scale). `of` plans a
 * product once under a lock and keeps it for the process. `reorderWeights` packs float32 weights
 * into that product's own layout, and `run` executes it on a stream and scratch buffer of the
 * calling thread. Every entry point first sets oneDNN's OpenMP runtime to one thread. Floats are
 * rounded to bfloat16 with AVX-512 BF16 instructions where the processor has them, and otherwise
 * by integer rounding.
 */
#include "Platform/ML/Kernels/Bf16Matmul.h"

#include <dlfcn.h>

#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::ml::kernels {

namespace {

using dnnl::memory;

// The cache capacity is set inside the one-time initialiser, before the engine exists, so it holds
// before any primitive is made.
const dnnl::engine& cpu() {
  static const dnnl::engine engine = [] {
    // Products are kept here, one for each shape: oneDNN's own cache of them would be a second.
    dnnl::set_primitive_cache_capacity(0);
    return dnnl::engine(dnnl::engine::kind::cpu, 0);
  }();
  return engine;
}

// oneDNN parallelises each call over the threads of the OpenMP runtime it was built with: one,
// for the thread that calls. That runtime's calls are looked up among oneDNN's own libraries, so
// that a build whose compiler brings another OpenMP (or none) still sets the one oneDNN uses.
template <class Function>
Function openMpCall(const char* name) {
  Dl_info library{};
  // dladdr names the library file that holds oneDNN, and RTLD_NOLOAD only returns a handle if that
  // file is already loaded. Any failure gives nullptr, and the thread count is then left alone.
  if (dladdr(reinterpret_cast<void*>(&dnnl_engine_create), &library) == 0) return nullptr;
  void* handle = dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

// The OpenMP thread count is a setting of the calling thread, so every entry point calls this on
// its own thread rather than once per process. The lookups themselves are done once.
void aloneOnThisThread() {
  static const auto getThreads = openMpCall<int (*)()>("omp_get_max_threads");
  static const auto setThreads = openMpCall<void (*)(int)>("omp_set_num_threads");
  if (getThreads && setThreads && getThreads() != 1) setThreads(1);
}

// Each thread has its own stream, so products running on different threads never share a queue.
dnnl::stream& threadStream() {
  thread_local dnnl::stream stream(cpu());
  return stream;
}

using Key = std::tuple<int, int, int, Bf16Weights, float>;

}  // namespace

struct Bf16Matmul::Primitive {
  dnnl::matmul::primitive_desc description;
  dnnl::matmul matmul;
};

Bf16Matmul::Bf16Matmul(std::unique_ptr<Primitive> primitive)
    : primitive_(std::move(primitive)), implementation_(primitive_->description.impl_info_str()) {}

Bf16Matmul::~Bf16Matmul() = default;

const Bf16Matmul& Bf16Matmul::of(int rows, int depth, int columns, Bf16Weights weights,
                                 float scale) {
  static std::mutex mutex;
  static std::map<Key, std::unique_ptr<Bf16Matmul>> products;
  std::lock_guard lock(mutex);
  // operator[] inserts an empty pointer for a new key. If planning throws, the entry stays empty
  // and the next call for that key tries again. Holding the lock throughout means a shape is
  // planned only once.
  auto& product = products[{rows, depth, columns, weights, scale}];
  if (product) return *product;
  // Planned for the one thread it runs on.
  aloneOnThisThread();
  const memory::dim r = rows, k = depth, n = columns;
  const memory::desc x({r, k}, memory::data_type::bf16, memory::format_tag::ab);
  const memory::desc w =
      weights == Bf16Weights::reordered
          ? memory::desc({k, n}, memory::data_type::bf16, memory::format_tag::any)
          : memory::desc({k, n}, memory::data_type::bf16,
                         weights == Bf16Weights::columnsMajor ? memory::format_tag::ba
                                                              : memory::format_tag::ab);
  const memory::desc y({r, n}, memory::data_type::f32, memory::format_tag::ab);
  dnnl::primitive_attr attributes;
  // User mode makes the primitive own no scratch memory; `run` supplies it on each call.
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  if (scale != 1) attributes.set_output_scales(0, {scale});
  try {
    dnnl::matmul::primitive_desc description(dnnl::matmul::desc(x, w, y), attributes, cpu());
    // Kept for the process: primitives are few, one for each shape.
    product = std::make_unique<Bf16Matmul>(
        std::make_unique<Primitive>(Primitive{description, dnnl::matmul(description)}));
  } catch (const dnnl::error& e) {
    throw std::runtime_error(std::string("oneDNN has no bfloat16 product of this shape: ") +
                             e.what());
  }
  return *product;
}

std::size_t Bf16Matmul::weightsBytes() const {
  return primitive_->description.weights_desc().get_size();
}

void Bf16Matmul::reorderWeights(const float* w, long stride, void* out) const {
  aloneOnThisThread();
  const memory::desc& target = primitive_->description.weights_desc();
  const memory::dims dims = target.dims();
  // The source is float32 [depth, columns] with strides {1, stride}, so element (i, j) is at
  // j·stride + i: each output's depth inputs form one row. With stride 4, element (2, 3) is float
  // 14.
  memory source({dims, memory::data_type::f32, memory::dims{1, stride}}, cpu(),
                const_cast<float*>(w));
  memory destination(target, cpu(), out);
  dnnl::reorder(source, destination).execute(threadStream(), source, destination);
  threadStream().wait();
}

void Bf16Matmul::run(const std::uint16_t* x, const void* weights, float* y) const {
  aloneOnThisThread();
  const auto& d = primitive_->description;
  // The buffer only grows and serves every product on this thread. The scratchpad memory is built
  // after any resize, so it points at the current storage.
  thread_local std::vector<std::byte> scratch;
  const std::size_t scratchBytes = d.scratchpad_desc().get_size();
  if (scratch.size() < scratchBytes) scratch.resize(scratchBytes);
  memory source(d.src_desc(), cpu(), const_cast<std::uint16_t*>(x));
  memory matrix(d.weights_desc(), cpu(), const_cast<void*>(weights));
  memory result(d.dst_desc(), cpu(), y);
  memory scratchpad(d.scratchpad_desc(), cpu(), scratch.data());
  primitive_->matmul.execute(threadStream(), {{DNNL_ARG_SRC, source},
                                              {DNNL_ARG_WEIGHTS, matrix},
                                              {DNNL_ARG_DST, result},
                                              {DNNL_ARG_SCRATCHPAD, scratchpad}});
  threadStream().wait();
}

bool bf16ProductsAvailable() {
  static const bool available = [] {
    try {
      const auto& product = Bf16Matmul::of(64, 64, 64, Bf16Weights::reordered);
      // Implementations whose names start with "ref" are oneDNN's reference loops. The 64³ probe
      // product stays in the cache like any other.
      return product.implementation().rfind("ref", 0) != 0;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();
  return available;
}

namespace {

// The nearest bfloat16, ties to even; a NaN stays one.
std::uint16_t bf16Bits(float value) {
  // A NaN whose payload lies only in the low 16 bits would otherwise round to the infinity
  // pattern. Every NaN becomes the positive quiet NaN instead.
  if (std::isnan(value)) return 0x7FC0;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // Adds 0x7FFF plus the lowest kept bit, then drops the low half. For 0x3F808000 (a tie, kept bit
  // 0) this gives 0x3F80FFFF, so 0x3F80. For 0x3F818000 (kept bit 1) it gives 0x3F820000, so
  // 0x3F82.
  return static_cast<std::uint16_t>((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512bw,avx512vl,avx512bf16"))) void floatToBf16Avx512(
    const float* in, std::uint16_t* out, std::size_t count) {
  std::size_t i = 0;
  // Sixteen floats fill one 512-bit register; the remaining floats are rounded one by one.
  for (; i + 16 <= count; i += 16) {
    const __m256bh narrowed = _mm512_cvtneps_pbh(_mm512_loadu_ps(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        reinterpret_cast<const __m256i&>(narrowed));
  }
  for (; i < count; ++i) out[i] = bf16Bits(in[i]);
}
#endif

}  // namespace

void floatToBf16(const float* in, std::uint16_t* out, std::size_t count) {
#if defined(__x86_64__)
  static const bool avx512 = __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512bf16");
  if (avx512) return floatToBf16Avx512(in, out, count);
#endif
  for (std::size_t i = 0; i < count; ++i) out[i] = bf16Bits(in[i]);
}

}  // namespace platform::ml::kernels
