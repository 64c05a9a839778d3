// A folder built under a temporary name beside its final path and moved into place only when
// complete, so that the final path holds either the old folder or the whole new one. A staging
// folder is locked while it is built; one that no living process holds was left by a run killed
// part-way, and the next staging beside it removes it.
#pragma once

#include <filesystem>

#include "Platform/Files/Descriptor.h"

namespace platform::ml {

class StagedFolder {
 public:
  // Removes the stale staging folders of `target` (see removeStaleStagingOf()), creates the
  // missing parents of `target` and ".<name>.tmp-XXXXXX" beside it, locked; the folders it makes
  // are 0700 whatever the umask. Throws ConversionError(cannotWrite) with the system's reason.
  explicit StagedFolder(std::filesystem::path target);
  // Removes the staged folder and everything in it unless committed.
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  const std::filesystem::path& path() const { return staged_; }

  // Throws ConversionError(targetExists) when `target` exists and is anything but an empty
  // folder, unless `replace`.
  static void checkTarget(const std::filesystem::path& target, bool replace);
  // Removes the folders named ".<name>.tmp-XXXXXX" beside `target`, <name> being the target's,
  // that no StagedFolder of a living process holds; the staging folders of other targets and of
  // other programs stay. What cannot be removed stays; nothing is thrown.
  static void removeStaleStagingOf(const std::filesystem::path& target);
  // Flushes the staged folder and moves it to the target. An existing target is refused as
  // checkTarget() says, or exchanged with the staged folder in one step and then removed.
  void commit(bool replace);

 private:
  std::filesystem::path target_;
  std::filesystem::path staged_;
  files::Descriptor lock_;  // the staged folder, open and locked while this object lives
  bool committed_ = false;
};

}  // namespace platform::ml
