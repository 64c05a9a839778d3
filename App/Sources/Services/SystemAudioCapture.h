// The application's audio source: what the computer plays, as 16 kHz mono float chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "QuibrantCore/AudioSource.h"
#include "Services/SystemAudioService.h"

namespace quibrant {

// Serves one capture: once stopped (by stop() or by the server's stop report) it cannot start
// again. start() and stop() may come from different threads; buffers arrive on the stream's
// thread.
class SystemAudioCapture : public AudioSource, private SystemAudioStreamDelegate {
 public:
  // Records through `service` (PulseSystemAudio when null).
  explicit SystemAudioCapture(std::shared_ptr<SystemAudioService> service = nullptr);
  ~SystemAudioCapture() override;
  SystemAudioCapture(const SystemAudioCapture&) = delete;
  SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

  platform::AsyncStream<std::vector<float>> samples() const override { return samples_; }

  // Connects to the sound server and starts recording. Throws the server's error, the error
  // "No sound output available" (CaptureError) when there is no default output with a monitor,
  // and platform::CancellationError when a stop came first or during the start.
  void start() override;

  // Finishes `samples` and stops the stream; never throws, never waits for the server.
  void stop() noexcept override;

 private:
  void didOutput(const SystemAudioStream& stream, const AudioSampleBuffer& buffer) override;
  void didStop(const SystemAudioStream& stream, const std::string& error) override;

  std::shared_ptr<SystemAudioService> service_;
  platform::AsyncStream<std::vector<float>> samples_;
  std::mutex stateLock_;
  std::shared_ptr<SystemAudioStream> stream_;  // the current stream
  bool isStarting_ = false;
  bool isRunning_ = false;
  bool stopRequested_ = false;
  int64_t bufCount_ = 0;  // touched only on the stream's thread
  // Every stream made, kept until destruction so that none is destroyed on its own thread.
  std::vector<std::shared_ptr<SystemAudioStream>> streams_;
  std::optional<platform::Task<>> stopTask_;
};

}  // namespace quibrant
