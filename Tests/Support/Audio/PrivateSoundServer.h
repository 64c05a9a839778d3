// A PulseAudio server of a test's own: a null sink as its default output, in a runtime folder of
// its own, so that no desktop session and no other test is touched. While it lives, this process's
// PULSE_SERVER points at it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/Files/TemporaryFolder.h"
#include "Support/Process/ChildProcess.h"
#include "Support/Process/ScopedEnvironment.h"

namespace testsupport {

class PrivateSoundServer {
 public:
  PrivateSoundServer();  // waits at most 5 s for the server to answer
  ~PrivateSoundServer();

  // False when pulseaudio is not installed or did not start; tests then skip.
  bool available() const { return available_; }
  std::string address() const { return "unix:" + (folder_.path() / "native").string(); }

  // Ends the server, as a crash would; start() runs a new one at the same address, waiting as the
  // constructor does.
  void stop();
  void start();

  // Runs `pactl <arguments>` against this server; true when it succeeded within 10 s.
  bool pactl(const std::vector<std::string>& arguments) const;
  // Starts `paplay <file>` into the default output.
  std::unique_ptr<ChildProcess> play(const std::filesystem::path& file) const;

 private:
  TemporaryFolder folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ScopedEnvironment> environment_;
  bool available_ = false;
};

}  // namespace testsupport
