// Copies of weight matrices kept transposed, in their own element type.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/Kernels/TransposedMatrix.h"
#include "ThreadCountGuard.h"

using namespace platform::ml;

namespace {

// Every element lands at its mirrored place, in shapes that end inside the copy's tiles, and
// whatever the thread count.
template <class Element>
void checkTransposition(kernels::ElementType type, int rows, int columns) {
  ThreadCountGuard guard;
  std::vector<Element> source(static_cast<std::size_t>(rows) * columns);
  std::iota(source.begin(), source.end(), Element{1});
  for (int threads : {1, 8}) {
    kernels::setThreadCount(threads);
    const kernels::TransposedMatrix copy({source.data(), type, rows, columns});
    const kernels::Matrix view = copy.view();
    ASSERT_EQ(view.type, type);
    ASSERT_EQ(view.rows, columns);
    ASSERT_EQ(view.columns, rows);
    const auto* elements = static_cast<const Element*>(view.data);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < columns; ++j)
        ASSERT_EQ(elements[static_cast<long>(j) * rows + i],
                  source[static_cast<long>(i) * columns + j])
            << "element [" << i << ", " << j << "] on " << threads << " threads";
  }
}

TEST(TransposedMatrix, MirrorsEveryElementOfBothTypes) {
  checkTransposition<std::uint32_t>(kernels::ElementType::float32, 37, 70);
  checkTransposition<std::uint16_t>(kernels::ElementType::float16, 64, 33);
  checkTransposition<std::uint16_t>(kernels::ElementType::float16, 1, 5);
}

}  // namespace
