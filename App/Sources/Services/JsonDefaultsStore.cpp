#include "Services/JsonDefaultsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <cstring>

#include "Platform/Text/JsonDepth.h"
#include "Platform/Text/Utf8.h"
#include "Services/DebugLog.h"
#include "Services/XdgFolders.h"

namespace quibrant {
namespace {

namespace fs = std::filesystem;

// Far more than the settings ever take.
constexpr std::size_t kMaxFileBytes = 1 << 20;

void logStartingEmpty(const fs::path& file, const std::string& why) {
  DebugLog::log("settings: " + file.string() + " " + why +
                "; starting with no settings, the file is replaced at the first change");
}

// The file's text, or nothing when there is none to read. Only a regular file is read, and only
// up to kMaxFileBytes: a FIFO would block the start for ever, a device might never end.
std::optional<std::string> readStoreFile(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (errno != ENOENT) logStartingEmpty(file, std::string("cannot be read: ") + strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    logStartingEmpty(file, "is not a regular file");
    return std::nullopt;
  }
  // Non-blocking, in case a FIFO took the file's place since.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    logStartingEmpty(file, std::string("cannot be read: ") + strerror(errno));
    return std::nullopt;
  }
  std::string text;
  std::optional<std::string> why;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "is not a regular file";
  } else {
    char buffer[64 * 1024];
    while (!why) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) why = std::string("cannot be read: ") + strerror(errno);
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
      if (text.size() > kMaxFileBytes) why = "is larger than 1 MB";
    }
  }
  ::close(fd);
  if (why) {
    logStartingEmpty(file, *why);
    return std::nullopt;
  }
  return text;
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
  const auto text = readStoreFile(file_);
  if (!text) return;
  // A damaged file, or one nested deep enough to exhaust the stack when copied or written, reads
  // as an empty store; it is replaced at the next write.
  try {
    auto parsed = platform::text::parseJson(*text);
    if (parsed.is_object()) {
      values_ = std::move(parsed);
      return;
    }
  } catch (const nlohmann::json::exception&) {
  }
  logStartingEmpty(file_, "is damaged");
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

void JsonDefaultsStore::write() const {
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  // What stands in the file's place and is no file (a FIFO, a device, a link to one) goes, link
  // and all, rather than being written through.
  const auto status = std::filesystem::status(file_, ignored);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status)) {
    std::filesystem::remove(file_, ignored);
  }
  QSaveFile output(QString::fromStdString(file_.string()));
  if (!output.open(QIODevice::WriteOnly)) return;
  const std::string text = values_.dump(2) + "\n";
  output.write(text.data(), static_cast<qint64>(text.size()));
  output.commit();  // renames into place only when everything was written
}

}  // namespace quibrant
