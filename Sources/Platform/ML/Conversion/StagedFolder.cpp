#include "Platform/ML/Conversion/StagedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/Conversion/ConversionError.h"
#include "Platform/ML/MLModelError.h"

namespace platform::ml {

namespace fs = std::filesystem;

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

}  // namespace

StagedFolder::StagedFolder(fs::path target) : target_(std::move(target)) {
  const auto parent = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) cannot("create the folder", parent, error.value());
  int failure = EEXIST;
  for (int attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
    staged_ = temporarySibling(target_);
    failure = ::mkdir(staged_.c_str(), 0777) == 0 ? 0 : errno;
  }
  if (failure != 0) {
    staged_.clear();
    cannot("create a temporary folder beside", target_, failure);
  }
}

StagedFolder::~StagedFolder() {
  if (committed_ || staged_.empty()) return;
  std::error_code ignored;
  fs::remove_all(staged_, ignored);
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
    // Exchanged in one step, so the target never goes missing; the old folder is then removed.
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
    syncFolder(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
  } catch (const MLModelError&) {
    // The folder is complete in place; only its name's durability is in doubt.
  }
}

}  // namespace platform::ml
