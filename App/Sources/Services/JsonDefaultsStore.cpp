#include "Services/JsonDefaultsStore.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolders.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Text/JsonDepth.h"
#include "Platform/Text/Utf8.h"
#include "Services/DebugLog.h"
#include "Services/XdgFolders.h"

namespace quibrant {
namespace {

namespace fs = std::filesystem;
using platform::files::RegularFileError;

// Far more than the settings ever take.
constexpr std::size_t kMaxFileBytes = 1 << 20;

void log(const fs::path& file, const std::string& what) {
  DebugLog::log("settings: " + file.string() + " " + what);
}

// The file's text, or nothing when there is none to read. Only a regular file is read, and only
// up to kMaxFileBytes: a FIFO would block the start for ever, a device might never end. A file
// that holds settings but cannot be read is to be kept (`keep`).
std::optional<std::string> readStoreFile(const fs::path& file, bool& keep) {
  try {
    return platform::files::readRegularFile(file, {.bound = kMaxFileBytes});
  } catch (const RegularFileError& error) {
    switch (error.errorCase()) {
      case RegularFileError::Case::missing:
        break;
      case RegularFileError::Case::notRegular:
        log(file,
            "is not a regular file; starting with no settings, it is replaced at the first "
            "change");
        break;
      case RegularFileError::Case::tooLarge:
        keep = true;
        log(file, "is larger than 1 MB; starting with no settings");
        break;
      case RegularFileError::Case::unreadable:
        keep = true;
        log(file, "cannot be read: " + error.reason() + "; starting with no settings");
        break;
    }
  }
  return std::nullopt;
}

// "defaults.json.unreadable-20250131-235959" beside `file`, with "-2", "-3"... after it where
// that name is taken.
fs::path asideName(const fs::path& file, int attempt) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = file.filename().string() + ".unreadable-" + stamp;
  if (attempt > 1) name += "-" + std::to_string(attempt);
  return file.parent_path() / name;
}

// Renames `file` to a name of its own beside it, never over another file; the new name. Throws
// std::filesystem::filesystem_error.
fs::path keepAside(const fs::path& file) {
  for (int attempt = 1;; ++attempt) {
    const fs::path aside = asideName(file, attempt);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno != EEXIST)
      throw fs::filesystem_error("Cannot keep the settings aside", file, aside,
                                 std::error_code(errno, std::generic_category()));
  }
}

}  // namespace

std::shared_ptr<DefaultsStore> DefaultsStore::standard() {
  static const auto store = std::make_shared<JsonDefaultsStore>(JsonDefaultsStore::standardPath());
  return store;
}

std::filesystem::path JsonDefaultsStore::standardPath() {
  // Without any home the settings live in the working folder rather than nowhere.
  return configHome().value_or(std::filesystem::path(".config")) / "Quibrant" / "defaults.json";
}

JsonDefaultsStore::JsonDefaultsStore(std::filesystem::path file)
    : file_(std::move(file)), values_(nlohmann::json::object()) {
  const auto text = readStoreFile(file_, keepsFileAside_);
  if (!text) return;
  // A hand-edited file may hold bytes that are not UTF-8: they read as U+FFFD, so that they cost
  // the one text they are in rather than every setting. A file damaged otherwise, or nested deep
  // enough to exhaust the stack when copied or written, reads as an empty store.
  try {
    auto parsed = platform::text::parseJson(platform::text::repairUtf8(*text));
    if (parsed.is_object()) {
      values_ = std::move(parsed);
      return;
    }
  } catch (const nlohmann::json::exception&) {
  }
  keepsFileAside_ = true;
  log(file_, "is damaged; starting with no settings");
}

std::optional<nlohmann::json> JsonDefaultsStore::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

void JsonDefaultsStore::set(const std::string& key, const nlohmann::json& value) {
  // Text that is not UTF-8 cannot be written as JSON: it is kept with replacement characters,
  // so that it fails neither this write nor any later one.
  auto repaired =
      nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::lock_guard lock(mutex_);
  values_[platform::text::repairUtf8(key)] = std::move(repaired);
  write();
}

void JsonDefaultsStore::write() {
  try {
    platform::files::createPrivateFolders(file_.parent_path());
    // What the user had there is not lost to the first change, even if this program cannot read
    // it: it is renamed, and nothing is written while that fails.
    if (keepsFileAside_) {
      std::error_code ignored;
      if (fs::exists(fs::symlink_status(file_, ignored)))
        log(file_, "is kept as " + keepAside(file_).string());
      keepsFileAside_ = false;
    }
    // Renamed into place: whatever stands at the path (a link, a FIFO) is replaced, never
    // written through.
    platform::files::writeAtomically(file_, values_.dump(2) + "\n",
                                     platform::files::FileAccess::ownerOnly);
  } catch (const fs::filesystem_error& error) {
    DebugLog::log(std::string("settings: ") + error.what() + "; the change is kept until the end");
  }
}

}  // namespace quibrant
