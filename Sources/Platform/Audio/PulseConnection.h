// One connection to the PulseAudio server on a mainloop thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

struct pa_context;
struct pa_threaded_mainloop;

namespace platform::audio {

// The server is found the client library's usual way (PULSE_SERVER, PULSE_RUNTIME_PATH, ...); it is
// never started on demand. Every wait is bounded.
class PulseConnection {
 public:
  // Connects; throws AudioError(serverUnavailable) when the server does not answer within
  // `timeout`.
  explicit PulseConnection(std::chrono::milliseconds timeout);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }

  // Runs `action` on the caller's thread with the mainloop locked, so it can start server requests.
  void locked(const std::function<void()>& action);

  // Waits until `done` holds (checked under the connection's own mutex) or `timeout` passes;
  // callbacks change what `done` reads under that mutex and call notify(). True when `done` held.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void notify();
  std::mutex& mutex() { return mutex_; }

 private:
  void close();
  static void onState(pa_context* context, void* self);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  int state_ = 0;
};

}  // namespace platform::audio
