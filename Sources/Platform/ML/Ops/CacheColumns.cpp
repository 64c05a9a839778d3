/*
 * Turns one step's masks into the attended cache columns, their biases, the update column's index,
 * and the runs of consecutive columns read in place.
 */
#include "Platform/ML/Ops/CacheColumns.h"

#include "Platform/ML/Half.h"

namespace platform::ml::ops {

void CacheColumns::read(const std::uint16_t* paddingMask, const std::int32_t* updateMask,
                        int length) {
  attended.clear();
  bias.clear();
  runs.clear();
  update = -1;
  int updateColumn = -1;
  for (int j = 0; j < length && updateColumn < 0; ++j)
    if (updateMask[j] == 1) updateColumn = j;
  for (int j = 0; j < length; ++j) {
    const float value = halfBitsToFloat(paddingMask[j]);
    // The negated comparison also drops NaN padding values.
    if (!(value > -10000.0f)) continue;
    const int index = static_cast<int>(attended.size());
    // The update column joins no run: attended columns 0, 1, 2, 4 with update 2 give runs {0, 0,
    // 2} and {3, 4, 1}.
    if (j == updateColumn)
      update = index;
    else if (!runs.empty() && runs.back().index + runs.back().length == index &&
             runs.back().column + runs.back().length == j)
      ++runs.back().length;
    else
      runs.push_back({index, j, 1});
    attended.push_back(j);
    bias.push_back(value);
  }
}

}  // namespace platform::ml::ops
