// Whether the application may record the system's sound, and where the user can change that.
#pragma once

namespace quibrant {

class RecordingPermission {
 public:
  virtual ~RecordingPermission() = default;
  // Reads the permission without asking anybody.
  virtual bool preflight() = 0;
  // Asks for the permission; returns whether it is granted.
  virtual bool request() = 0;
  // Opens the desktop's sound settings; never waits for them. False when there are none to open.
  virtual bool openSettings() = 0;
};

}  // namespace quibrant
