#include "Services/DebugLog.h"

#include <cstdlib>

#include "Services/DebugLogFile.h"

namespace quibrant {

void DebugLog::log(std::string message) {
  static DebugLogFile file([] {
    const char* path = std::getenv("QUIBRANT_DEBUG_LOG");
    return std::filesystem::path(path && *path ? path : "/tmp/quib.log");
  }());
  file.append(std::move(message));
}

}  // namespace quibrant
