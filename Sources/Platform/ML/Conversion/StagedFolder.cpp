#include "Platform/ML/Conversion/StagedFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Files/Descriptor.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/Conversion/ConversionError.h"
#include "Platform/ML/MLModelError.h"

namespace platform::ml {

namespace fs = std::filesystem;
using files::Descriptor;

namespace {

[[noreturn]] void cannot(const std::string& what, const fs::path& path, int error) {
  throw ConversionError(
      ConversionError::Case::cannotWrite,
      "Cannot " + what + " " + path.string() + ": " + std::generic_category().message(error));
}

[[noreturn]] void refuse(const fs::path& target) {
  throw ConversionError(ConversionError::Case::targetExists,
                        target.string() + " already exists and is not replaced unless forced");
}

bool isEmptyFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error)) && fs::is_empty(path, error) && !error;
}

fs::path parentOf(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// Opens `folder` (not through a link) and locks it without waiting. The lock lasts while the
// descriptor is open, so the system drops it when its process ends, however it ends. Invalid
// when the folder cannot be opened, or another open folder holds the lock.
Descriptor lockFolder(const fs::path& folder) {
  Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!descriptor.valid() || ::flock(descriptor.get(), LOCK_EX | LOCK_NB) != 0) return Descriptor();
  return descriptor;
}

// The parent folder's own lock, held while a staging folder is created and locked there, or
// while stale ones are picked: so that none is picked between its creation and its lock.
class ParentLock {
 public:
  explicit ParentLock(const fs::path& parent)
      : descriptor_(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int result = -1;
    while (descriptor_.valid() && (result = ::flock(descriptor_.get(), LOCK_EX)) != 0 &&
           errno == EINTR) {
    }
    held_ = result == 0;
  }

  bool held() const { return held_; }

 private:
  Descriptor descriptor_;
  bool held_ = false;
};

// ".<target name>.tmp-" and six letters or digits, as temporarySibling() makes them for the
// target: the staging folders of other targets, or of other programs, are not ours to remove.
bool isStagingName(std::string_view name, std::string_view targetName) {
  constexpr std::string_view kInfix = ".tmp-";
  constexpr std::size_t kSuffix = 6;
  if (name.size() != 1 + targetName.size() + kInfix.size() + kSuffix || name.front() != '.' ||
      name.substr(1, targetName.size()) != targetName ||
      name.substr(1 + targetName.size(), kInfix.size()) != kInfix)
    return false;
  const auto suffix = name.substr(name.size() - kSuffix);
  return std::all_of(suffix.begin(), suffix.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

struct StaleFolder {
  fs::path path;
  Descriptor lock;  // held until it is removed, so that no one else picks it meanwhile
};

// The staging folders of `target` that no one holds, locked; the parent's lock must be held.
std::vector<StaleFolder> pickStale(const fs::path& target) {
  std::vector<StaleFolder> stale;
  const std::string targetName = target.filename().string();
  std::error_code error;
  for (fs::directory_iterator entry(parentOf(target), error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (!isStagingName(entry->path().filename().string(), targetName) ||
        !fs::is_directory(entry->symlink_status(ignored)))
      continue;
    if (auto lock = lockFolder(entry->path()); lock.valid())
      stale.push_back({entry->path(), std::move(lock)});
  }
  return stale;
}

void removeAll(const std::vector<StaleFolder>& stale) {
  for (const auto& folder : stale) {
    std::error_code ignored;
    fs::remove_all(folder.path, ignored);
  }
}

}  // namespace

StagedFolder::StagedFolder(fs::path target) : target_(std::move(target)) {
  const auto parent = parentOf(target_);
  try {
    files::createPrivateFolders(parent);
  } catch (const fs::filesystem_error& error) {
    cannot("create the folder", error.path1(), error.code().value());
  }
  std::vector<StaleFolder> stale;
  int failure = EEXIST;
  {
    const ParentLock parentLock(parent);
    if (parentLock.held()) stale = pickStale(target_);
    for (int attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
      staged_ = temporarySibling(target_);
      // The model folder it becomes is the user's alone.
      failure = ::mkdir(staged_.c_str(), 0700) == 0 ? 0 : errno;
    }
    // The umask may have taken the owner's bits too.
    if (failure == 0 && ::chmod(staged_.c_str(), 0700) != 0) {
      failure = errno;
      ::rmdir(staged_.c_str());
    }
    // Where the file system has no locks the folder is built unlocked, and never picked as stale.
    if (failure == 0) lock_ = lockFolder(staged_);
  }
  if (failure != 0) {
    staged_.clear();
    cannot("create a temporary folder beside", target_, failure);
  }
  removeAll(stale);
}

void StagedFolder::removeStaleStagingOf(const fs::path& target) {
  std::vector<StaleFolder> stale;
  {
    const ParentLock parentLock(parentOf(target));
    if (!parentLock.held()) return;
    stale = pickStale(target);
  }
  removeAll(stale);
}

StagedFolder::~StagedFolder() {
  std::error_code ignored;
  if (!committed_ && !staged_.empty()) fs::remove_all(staged_, ignored);
}

void StagedFolder::checkTarget(const fs::path& target, bool replace) {
  std::error_code error;
  if (!replace && fs::exists(fs::symlink_status(target, error)) && !isEmptyFolder(target))
    refuse(target);
}

void StagedFolder::commit(bool replace) {
  try {
    syncFolder(staged_);
  } catch (const MLModelError& error) {
    throw ConversionError(ConversionError::Case::cannotWrite, error.what());
  }
  std::error_code error;
  const bool exists = fs::exists(fs::symlink_status(target_, error));
  if (exists && !isEmptyFolder(target_)) {
    if (!replace) refuse(target_);
    // Exchanged in one step, so the target never goes missing; the old folder is then removed
    // (by the next staging beside it, should this process die first).
    if (::renameat2(AT_FDCWD, staged_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0)
      cannot("replace", target_, errno);
    committed_ = true;
    fs::remove_all(staged_, error);
  } else {
    // rename() takes the place of an empty folder, and fails if one with content appeared.
    if (::rename(staged_.c_str(), target_.c_str()) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) refuse(target_);
      cannot("move the converted model to", target_, errno);
    }
    committed_ = true;
  }
  try {
    syncFolder(parentOf(target_));
  } catch (const MLModelError&) {
    // The folder is complete in place; only its name's durability is in doubt.
  }
}

}  // namespace platform::ml
