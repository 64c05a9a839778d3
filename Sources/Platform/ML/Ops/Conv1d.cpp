#include "Platform/ML/Ops/Conv1d.h"

#include <algorithm>

namespace platform::ml::ops {

void Conv1d::place(const float* x, int t, int first, int count, int inputLength,
                   float* columns) const {
  const int length = outputLength(inputLength);
  // Output step o reads input rows o·stride − 1, o·stride and o·stride + 1.
  for (int tap = 0; tap < 3; ++tap) {
    const int step = t + 1 - tap;
    if (step < 0 || step % stride != 0 || step / stride >= length) continue;
    std::copy_n(x, count,
                columns + (static_cast<std::size_t>(step / stride) * 3 + tap) * inChannels + first);
  }
}

void Conv1d::pad(int inputLength, float* columns) const {
  const int length = outputLength(inputLength);
  for (int o : {0, length - 1})
    for (int tap = 0; tap < 3; ++tap) {
      const long source = static_cast<long>(o) * stride + tap - 1;
      if (source < 0 || source >= inputLength)
        std::fill_n(columns + (static_cast<std::size_t>(o) * 3 + tap) * inChannels, inChannels,
                    0.0f);
    }
}

void Conv1d::apply(const float* columns, int inputLength, const kernels::TileStore& store) const {
  const kernels::TileProduct products[] = {{weight.get(), bias}};
  kernels::productTiles(products, columns, outputLength(inputLength),
                        {kernels::DnnlType::f32, /*gelu=*/true}, store);
}

}  // namespace platform::ml::ops
