/*
 * Recording counts as possible when the sound service reports a default output with a monitor. The
 * settings are opened by searching the folders of a PATH value for a known sound settings program
 * and starting it through a double fork. settingsCommand only checks files with access(), so it
 * can be given any PATH string; openSettings passes it the environment's PATH.
 */
#include "Services/SoundServerPermission.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Services/DebugLog.h"
#include "Services/PulseSystemAudio.h"

namespace quibrant {

SoundServerPermission::SoundServerPermission(std::shared_ptr<SystemAudioService> service)
    : service_(service ? std::move(service) : std::make_shared<PulseSystemAudio>(timeout)) {}

// Any std::exception from the service, a late answer included, reads as no permission; request()
// gives the same answer.
bool SoundServerPermission::preflight() {
  try {
    return service_->shareableContent().hasDefaultMonitor;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> SoundServerPermission::settingsCommand(const std::string& searchPath) {
  static const std::vector<std::vector<std::string>> candidates = {
      {"pavucontrol"},
      {"gnome-control-center", "sound"},
      {"systemsettings", "kcm_pulseaudio"},
  };
  // Each candidate is looked for in every folder before the next is tried, so pavucontrol late in
  // PATH wins over gnome-control-center early in it.
  for (const auto& command : candidates) {
    size_t begin = 0;
    // The `<=` also visits a trailing empty entry: "/a::/b" gives "/a", "", "/b", and empty
    // entries are skipped rather than read as the current folder.
    while (begin <= searchPath.size()) {
      size_t end = searchPath.find(':', begin);
      if (end == std::string::npos) end = searchPath.size();
      const std::string folder = searchPath.substr(begin, end - begin);
      if (!folder.empty()) {
        const std::string program = folder + "/" + command.front();
        if (::access(program.c_str(), X_OK) == 0) {
          std::vector<std::string> found = command;
          // The full path replaces the bare name because execv does not search PATH.
          found.front() = program;
          return found;
        }
      }
      begin = end + 1;
    }
  }
  return {};
}

bool SoundServerPermission::openSettings() {
  const char* path = std::getenv("PATH");
  const std::vector<std::string> command = settingsCommand(path ? path : "/usr/bin:/bin");
  if (command.empty()) {
    DebugLog::log(
        "sound settings: none of pavucontrol, gnome-control-center and systemsettings is "
        "installed");
    return false;
  }
  std::vector<char*> arguments;
  // execv takes char* pointers; they point into `command`, which lives until the function returns.
  for (const auto& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  // Started from a grandchild in a session of its own, so that it outlives us and leaves no
  // zombie behind.
  const pid_t child = ::fork();
  // The child starts a new session, forks the grandchild that execs, and exits at once, so the
  // grandchild is reparented and the waitpid below returns quickly.
  if (child == 0) {
    ::setsid();
    if (::fork() == 0) {
      ::execv(arguments.front(), arguments.data());
    }
    ::_exit(0);
  }
  if (child > 0) ::waitpid(child, nullptr, 0);
  // Reports true once a program was found, whatever fork or execv then do.
  return true;
}

}  // namespace quibrant
