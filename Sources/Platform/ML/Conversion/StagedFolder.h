// A folder built under a temporary name beside its final path and moved into place only when
// complete, so that the final path holds either the old folder or the whole new one.
#pragma once

#include <filesystem>

namespace platform::ml {

class StagedFolder {
 public:
  // Creates the missing parents of `target` and ".<name>.tmp-XXXXXX" beside it. Throws
  // ConversionError(cannotWrite) with the system's reason.
  explicit StagedFolder(std::filesystem::path target);
  // Removes the staged folder and everything in it unless committed.
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  const std::filesystem::path& path() const { return staged_; }

  // Throws ConversionError(targetExists) when `target` exists and is anything but an empty
  // folder, unless `replace`.
  static void checkTarget(const std::filesystem::path& target, bool replace);
  // Flushes the staged folder and moves it to the target. An existing target is refused as
  // checkTarget() says, or exchanged with the staged folder in one step and then removed.
  void commit(bool replace);

 private:
  std::filesystem::path target_;
  std::filesystem::path staged_;
  bool committed_ = false;
};

}  // namespace platform::ml
