// Which key-value cache columns one decoding step attends to, read from its masks.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::ml::ops {

struct CacheColumns {
  std::vector<int> attended;  // column indices, increasing
  std::vector<float> bias;    // the padding mask's value for each attended column
  int update = -1;            // index into `attended` of the column this step writes, or -1

  // Consecutive attended columns other than the update column: attended[index + i] == column + i
  // for i < length.
  struct Run {
    int index = 0;
    int column = 0;
    int length = 0;
  };
  std::vector<Run> runs;

  // A column is attended when its padding value is above −10000; the step's own key and value
  // go to the first column whose update flag is 1. `paddingMask` holds binary16 bit patterns.
  void read(const std::uint16_t* paddingMask, const std::int32_t* updateMask, int length);
};

}  // namespace platform::ml::ops
