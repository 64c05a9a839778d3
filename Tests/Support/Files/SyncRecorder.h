// Records, in order, the fsync and rename calls of this process that touch one folder, so a test
// can see that a file was flushed before it took the place of another and the folder after. The
// calls still happen.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct SyncEvent {
  std::string call;              // "fsync" or "rename"
  std::filesystem::path path;    // the file or folder flushed, or the renamed file
  std::filesystem::path target;  // the new name of a renamed file
  bool operator==(const SyncEvent&) const = default;
};

// One recorder at a time; paths are reported canonical.
class SyncRecorder {
 public:
  explicit SyncRecorder(const std::filesystem::path& folder);
  ~SyncRecorder();
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  std::vector<SyncEvent> events() const;
};

}  // namespace testsupport
