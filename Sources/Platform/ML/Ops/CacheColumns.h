// Which key-value cache columns one decoding step attends to, read from its masks.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::ml::ops {

struct CacheColumns {
  std::vector<int> attended;  // column indices, increasing
  std::vector<float> bias;    // the padding mask's value for each attended column
  int update = -1;            // index into `attended` of the column this step writes, or -1
  bool leading = false;       // attended == 0, 1, ..., n-1

  // A column is attended when its padding value is above −10000; the step's own key and value
  // go to the first column whose update flag is 1. `paddingMask` holds binary16 bit patterns.
  void read(const std::uint16_t* paddingMask, const std::int32_t* updateMask, int length);
};

}  // namespace platform::ml::ops
