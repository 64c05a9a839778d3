#include "Platform/ML/Kernels/DnnlMatmul.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <oneapi/dnnl/dnnl.hpp>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::ml::kernels {

namespace {

using dnnl::memory;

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
  if (dladdr(reinterpret_cast<void*>(&dnnl_engine_create), &library) == 0) return nullptr;
  void* handle = dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

void aloneOnThisThread() {
  static const auto getThreads = openMpCall<int (*)()>("omp_get_max_threads");
  static const auto setThreads = openMpCall<void (*)(int)>("omp_set_num_threads");
  if (getThreads && setThreads && getThreads() != 1) setThreads(1);
}

dnnl::stream& threadStream() {
  thread_local dnnl::stream stream(cpu());
  return stream;
}

memory::data_type dataType(DnnlType type) {
  return type == DnnlType::bf16 ? memory::data_type::bf16 : memory::data_type::f32;
}

// The layout that oneDNN picks for reordered weights w[depth, columns] of a type, that of a
// product of 64 rows: the same serves products of every row count. Only the description is made,
// not the product.
const memory::desc& layoutOf(int depth, int columns, DnnlType type) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, DnnlType>, memory::desc> layouts;
  std::lock_guard lock(mutex);
  auto& layout = layouts[{depth, columns, type}];
  if (layout.is_zero()) {
    const auto input = dataType(type);
    const memory::dim k = depth, n = columns;
    try {
      layout = dnnl::matmul::primitive_desc(
                   dnnl::matmul::desc(
                       memory::desc({64, k}, input, memory::format_tag::ab),
                       memory::desc({k, n}, input, memory::format_tag::any),
                       memory::desc({64, n}, memory::data_type::f32, memory::format_tag::ab)),
                   cpu())
                   .weights_desc();
    } catch (const dnnl::error& e) {
      throw std::runtime_error(std::string("oneDNN has no product of this shape: ") + e.what());
    }
  }
  return layout;
}

}  // namespace

struct DnnlMatmul::Primitive {
  dnnl::matmul::primitive_desc description;
  dnnl::matmul matmul;
  bool bias;
};

DnnlMatmul::DnnlMatmul(std::unique_ptr<Primitive> primitive)
    : primitive_(std::move(primitive)), implementation_(primitive_->description.impl_info_str()) {}

DnnlMatmul::~DnnlMatmul() = default;

const DnnlMatmul& DnnlMatmul::of(const DnnlShape& shape) {
  // Reordered weights take the layout of their depth and columns, looked up first (outside the
  // lock).
  std::optional<memory::desc> layout;
  if (shape.weights == DnnlWeights::reordered)
    layout = layoutOf(shape.depth, shape.columns, shape.input);
  static std::mutex mutex;
  static std::map<DnnlShape, std::unique_ptr<DnnlMatmul>> products;
  std::lock_guard lock(mutex);
  auto& product = products[shape];
  if (product) return *product;
  // Planned for the one thread it runs on.
  aloneOnThisThread();
  const memory::dim r = shape.rows, k = shape.depth, n = shape.columns;
  const auto input = dataType(shape.input);
  const memory::desc x({r, k}, input, memory::format_tag::ab);
  const memory::desc w =
      layout ? *layout
             : memory::desc({k, n}, input,
                            shape.weights == DnnlWeights::columnsMajor ? memory::format_tag::ba
                                                                       : memory::format_tag::ab);
  const memory::desc y({r, n}, dataType(shape.output), memory::format_tag::ab);
  const memory::desc bias =
      shape.bias ? memory::desc({1, n}, memory::data_type::f32, memory::format_tag::ab)
                 : memory::desc();
  dnnl::primitive_attr attributes;
  attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
  if (shape.scale != 1) attributes.set_output_scales(0, {shape.scale});
  dnnl::post_ops steps;
  if (shape.accumulate) steps.append_sum(1.0f);
  if (shape.gelu) steps.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f);
  attributes.set_post_ops(steps);
  try {
    dnnl::matmul::primitive_desc description(dnnl::matmul::desc(x, w, bias, y), attributes, cpu());
    // Kept for the process: primitives are few, one for each shape.
    product = std::make_unique<DnnlMatmul>(
        std::make_unique<Primitive>(Primitive{description, dnnl::matmul(description), shape.bias}));
  } catch (const dnnl::error& e) {
    throw std::runtime_error(std::string("oneDNN has no product of this shape: ") + e.what());
  }
  return *product;
}

std::size_t DnnlMatmul::reorderedBytes(int depth, int columns, DnnlType type) {
  return layoutOf(depth, columns, type).get_size();
}

void DnnlMatmul::reorder(int depth, int columns, DnnlType type, const float* w, long stride,
                         void* out) {
  aloneOnThisThread();
  const memory::desc& target = layoutOf(depth, columns, type);
  const memory::desc source({target.dims(), memory::data_type::f32, memory::dims{1, stride}});
  // Kept for the process, one for each shape: panels made anew for each window reorder the same
  // shapes again and again, and making a reorder costs far more than running it.
  static std::mutex mutex;
  static std::map<std::tuple<int, int, DnnlType, long>, dnnl::reorder> reorders;
  const dnnl::reorder* made;
  {
    std::lock_guard lock(mutex);
    auto& primitive = reorders[{depth, columns, type, stride}];
    if (!primitive)
      primitive = dnnl::reorder(dnnl::reorder::primitive_desc(cpu(), source, cpu(), target));
    made = &primitive;
  }
  memory from(source, cpu(), const_cast<float*>(w));
  memory to(target, cpu(), out);
  made->execute(threadStream(), from, to);
  threadStream().wait();
}

void DnnlMatmul::run(const void* x, const void* weights, void* y, const float* bias) const {
  aloneOnThisThread();
  // A thread's arguments of each product, made once and pointed anew at each call's: making them
  // for every call would cost more than a small product.
  struct Arguments {
    memory source, matrix, result, bias, scratchpad;
  };
  thread_local std::unordered_map<const Primitive*, Arguments> threadArguments;
  thread_local std::vector<std::byte> scratch;
  const auto& d = primitive_->description;
  const std::size_t scratchBytes = d.scratchpad_desc().get_size();
  if (scratch.size() < scratchBytes) {
    scratch.resize(scratchBytes);
    for (auto& [primitive, arguments] : threadArguments) arguments.scratchpad = {};
  }
  Arguments& a = threadArguments[primitive_.get()];
  if (!a.source) {
    a.source = memory(d.src_desc(), cpu(), DNNL_MEMORY_NONE);
    a.matrix = memory(d.weights_desc(), cpu(), DNNL_MEMORY_NONE);
    a.result = memory(d.dst_desc(), cpu(), DNNL_MEMORY_NONE);
    if (primitive_->bias) a.bias = memory(d.bias_desc(), cpu(), DNNL_MEMORY_NONE);
  }
  if (!a.scratchpad) a.scratchpad = memory(d.scratchpad_desc(), cpu(), scratch.data());
  a.source.set_data_handle(const_cast<void*>(x));
  a.matrix.set_data_handle(const_cast<void*>(weights));
  a.result.set_data_handle(y);
  dnnl_exec_arg_t arguments[] = {{DNNL_ARG_SRC, a.source.get()},
                                 {DNNL_ARG_WEIGHTS, a.matrix.get()},
                                 {DNNL_ARG_DST, a.result.get()},
                                 {DNNL_ARG_SCRATCHPAD, a.scratchpad.get()},
                                 {DNNL_ARG_BIAS, nullptr}};
  int count = 4;
  if (primitive_->bias) {
    a.bias.set_data_handle(const_cast<float*>(bias));
    arguments[count++].memory = a.bias.get();
  }
  dnnl::error::wrap_c_api(
      dnnl_primitive_execute(primitive_->matmul.get(), threadStream().get(), count, arguments),
      "could not run a oneDNN product");
  threadStream().wait();
}

bool bf16ProductsAvailable() {
  static const bool available = [] {
    try {
      const auto& product = DnnlMatmul::of({64, 64, 64});
      return product.implementation().rfind("ref", 0) != 0;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();
  return available;
}

}  // namespace platform::ml::kernels
