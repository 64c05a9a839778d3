/*
 * Runs a private pulseaudio daemon whose socket and state live in a temporary folder, with
 * anonymous access and a null sink. While the server object lives, PULSE_SERVER points the process
 * at this daemon. start() polls `pactl info` for up to 5 s, and available_ stays false if the
 * binary cannot start, the daemon exits or the deadline passes. pactl() and play() pass the
 * address to each child explicitly.
 */
#include "Support/Audio/PrivateSoundServer.h"

#include <thread>

namespace testsupport {

PrivateSoundServer::PrivateSoundServer() {
  start();
  // The environment is set whenever the daemon process started, even if it never answered pactl.
  if (daemon_) {
    environment_ = std::make_unique<ScopedEnvironment>(
        std::map<std::string, std::optional<std::string>>{{"PULSE_SERVER", address()}});
  }
}

void PrivateSoundServer::start() {
  const std::string runtime = folder_.path().string();
  // Cleared first, so after stop() a new start() reports false until pactl answers again.
  available_ = false;
  try {
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
            "--exit-idle-time=-1", "--disallow-exit", "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + runtime + "/native", "-L",
            "module-null-sink"},
        std::map<std::string, std::string>{{"PULSE_RUNTIME_PATH", runtime},
                                           {"PULSE_STATE_PATH", runtime + "/state"}});
  } catch (const std::exception&) {
    return;  // not installed
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!available_ && std::chrono::steady_clock::now() < deadline) {
    // A zero-length wait that returns true means the daemon has exited, so polling stops at once.
    if (daemon_->wait(std::chrono::milliseconds(0))) return;  // it gave up
    available_ = pactl({"info"});
    if (!available_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void PrivateSoundServer::stop() {
  daemon_.reset();  // killed by its pid
  available_ = false;
}

PrivateSoundServer::~PrivateSoundServer() {
  // The daemon goes before the environment is restored, so nothing is left pointing at a live
  // server afterwards.
  daemon_.reset();  // killed by its pid
  environment_.reset();
}

bool PrivateSoundServer::pactl(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{"pactl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Succeeds only on exit status 0 within ten seconds.
  return runProcess(command, std::chrono::seconds(10), {{"PULSE_SERVER", address()}}) == 0;
}

std::unique_ptr<ChildProcess> PrivateSoundServer::play(const std::filesystem::path& file) const {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"paplay", file.string()},
      std::map<std::string, std::string>{{"PULSE_SERVER", address()}});
}

}  // namespace testsupport
