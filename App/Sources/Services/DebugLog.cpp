#include "Services/DebugLog.h"

#include <chrono>
#include <cstdlib>

#include "Services/DebugLogFile.h"
#include "Services/XdgFolders.h"

namespace quibrant {

namespace {

// Never destroyed: sound-server and worker threads may still log while the process exits. What
// is queued by then is written at exit (a quick one too), within a bound so that exit never hangs
// on the file.
DebugLogFile& sharedFile() {
  static DebugLogFile* const file = [] {
    const char* path = std::getenv("QUIBRANT_DEBUG_LOG");
    // For a shared machine, where another user may have made /tmp/quib.log first.
    std::optional<std::filesystem::path> fallback;
    if (auto state = stateHome()) fallback = *state / "Quibrant" / "quib.log";
    auto* opened = new DebugLogFile(path && *path ? path : "/tmp/quib.log", std::move(fallback));
    std::atexit([] { sharedFile().flush(std::chrono::seconds(2)); });
    std::at_quick_exit([] { sharedFile().flush(std::chrono::seconds(2)); });
    return opened;
  }();
  return *file;
}

}  // namespace

void DebugLog::log(std::string message) {
  sharedFile().append(std::move(message));
}

}  // namespace quibrant
