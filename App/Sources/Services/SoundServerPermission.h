// Linux has no recording permission: recording is possible when a sound server answers within
// 300 ms and has a default output with a monitor. Its settings are the desktop's sound settings.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Services/RecordingPermission.h"
#include "Services/SystemAudioService.h"

namespace quibrant {

class SoundServerPermission : public RecordingPermission {
 public:
  static constexpr std::chrono::milliseconds timeout{300};

  // Asks `service` (PulseSystemAudio bounded by `timeout` when null).
  explicit SoundServerPermission(std::shared_ptr<SystemAudioService> service = nullptr);

  bool preflight() override;
  bool request() override { return preflight(); }
  // Starts the first of pavucontrol, "gnome-control-center sound" and
  // "systemsettings kcm_pulseaudio" that is installed, detached; false (and a debug log line) when
  // none is.
  bool openSettings() override;

  // The settings program and its arguments, the program found in the folders of `searchPath`
  // (a PATH value); empty when none is installed.
  static std::vector<std::string> settingsCommand(const std::string& searchPath);

 private:
  std::shared_ptr<SystemAudioService> service_;
};

}  // namespace quibrant
