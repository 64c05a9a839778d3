/*
 * Counts the processors currently online through sysconf.
 */
#include "MorvaneCore/ConcurrencyUtilities.h"

#include <unistd.h>

namespace morvane {

int ConcurrencyUtilities::activeProcessorCount() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 when it cannot tell; any count below 1 becomes 1, so callers always get at
  // least one.
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace morvane
