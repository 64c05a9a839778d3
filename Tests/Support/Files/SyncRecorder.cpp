/*
 * Replaces this process's fsync and rename with versions that record each call touching a watched
 * folder, then pass it on to the C library's through dlsym(RTLD_NEXT). The folder and the event
 * list are function-local statics behind one mutex. A SyncRecorder sets the folder and clears the
 * list when made, and clears both when destroyed; events() copies the list under the lock. Calls
 * made while no recorder lives are dropped.
 */
#include "Support/Files/SyncRecorder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Function-local statics exist from first use, so an fsync or rename made during another file's
// static setup still finds them.
std::mutex& recordMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<fs::path>& recordedFolder() {
  static std::optional<fs::path> folder;
  return folder;
}

std::vector<SyncEvent>& recordedEvents() {
  static std::vector<SyncEvent> events;
  return events;
}

fs::path canonicalOf(const fs::path& path) {
  std::error_code ignored;
  const fs::path result = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
  return result.empty() ? path : result;
}

// Compares whole components, so /tmp/a holds /tmp/a and /tmp/a/b but not /tmp/ab.
bool inFolder(const fs::path& path, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

void record(SyncEvent event) {
  std::lock_guard lock(recordMutex());
  const auto& folder = recordedFolder();
  if (folder && inFolder(event.path, *folder)) recordedEvents().push_back(std::move(event));
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

SyncRecorder::SyncRecorder(const fs::path& folder) {
  std::lock_guard lock(recordMutex());
  recordedFolder() = canonicalOf(folder);
  recordedEvents().clear();
}

SyncRecorder::~SyncRecorder() {
  std::lock_guard lock(recordMutex());
  recordedFolder().reset();
  recordedEvents().clear();
}

std::vector<SyncEvent> SyncRecorder::events() const {
  std::lock_guard lock(recordMutex());
  return recordedEvents();
}

}  // namespace testsupport

// The process's own fsync and rename: they note the call, then run the C library's.
extern "C" int fsync(int fd) {
  static const auto real = testsupport::next<int (*)(int)>("fsync");
  std::error_code error;
  // The /proc link names the file the descriptor is open on; when it cannot be read, nothing is
  // recorded but the real fsync still runs.
  const std::filesystem::path path =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (!error) testsupport::record({"fsync", path, {}});
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = testsupport::next<int (*)(const char*, const char*)>("rename");
  // Both names are made canonical before the real rename, while `from` still exists and its links
  // can be resolved.
  testsupport::record({"rename", testsupport::canonicalOf(from), testsupport::canonicalOf(to)});
  return real(from, to);
}
