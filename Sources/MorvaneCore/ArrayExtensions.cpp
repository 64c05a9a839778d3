/*
 * Filters strings by a shell glob through POSIX fnmatch, keeping the input order.
 */
#include "MorvaneCore/ArrayExtensions.h"

#include <fnmatch.h>

namespace morvane {

std::vector<std::string> matching(const std::vector<std::string>& entries,
                                  const std::string& glob) {
  std::vector<std::string> result;
  for (const std::string& entry : entries) {
    // fnmatch returns 0 on a match; with flags 0, a leading dot or a slash gets no special
    // treatment.
    if (fnmatch(glob.c_str(), entry.c_str(), 0) == 0) result.push_back(entry);
  }
  return result;
}

}  // namespace morvane
