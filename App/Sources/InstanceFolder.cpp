/*
 * Picks the folder where the running instance keeps its lock and socket. find() takes Qt's
 * writable runtime location when Qt reports one. Otherwise it builds a Quibrant folder under the
 * state home and has whyNotPrivate create it and check it. The check requires a real folder, owned
 * by the effective user, with mode 0700. The result carries either a path or a reason in words for
 * the user, never both.
 */
#include "InstanceFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Platform/Files/PrivateFolders.h"
#include "Services/XdgFolders.h"

namespace quibrant {
namespace {

namespace fs = std::filesystem;

QString named(const fs::path& folder) {
  return QString::fromStdString(folder.string());
}

// Why `folder` cannot hold the lock and socket, or nothing once it is the user's alone.
std::optional<QString> whyNotPrivate(const fs::path& folder) {
  try {
    platform::files::createPrivateFolders(folder);
  } catch (const fs::filesystem_error& error) {
    return "cannot create " + named(folder) + ": " + QString::fromStdString(error.code().message());
  }
  struct stat status {};
  // lstat does not follow a symbolic link, so a link at this path is judged by its own mode and
  // fails the folder check below instead of leading elsewhere.
  if (::lstat(folder.c_str(), &status) != 0)
    return "cannot reach " + named(folder) + ": " + QString::fromUtf8(std::strerror(errno));
  if (!S_ISDIR(status.st_mode)) return named(folder) + " is not a folder";
  // Ownership is compared with the effective user id, the one that will create the lock and
  // socket.
  if (status.st_uid != ::geteuid()) return named(folder) + " belongs to another user";
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits, and chmod runs only when
  // they differ from exactly 0700; e.g. a folder at 0755 is narrowed to 0700.
  if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return "cannot make " + named(folder) + " private: " + QString::fromUtf8(std::strerror(errno));
  return std::nullopt;
}

}  // namespace

InstanceFolder InstanceFolder::find() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!runtime.isEmpty()) return {runtime, {}};
  const auto state = stateHome();
  if (!state) return {{}, "no runtime folder, and neither XDG_STATE_HOME nor HOME is set"};
  const fs::path own = *state / "Quibrant";
  if (auto why = whyNotPrivate(own)) return {{}, "no runtime folder, and " + *why};
  return {named(own), {}};
}

}  // namespace quibrant
