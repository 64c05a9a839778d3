/*
 * Sets up a PulseAudio threaded mainloop and context, starts the mainloop thread, and waits for
 * the context to become ready. Server calls go through locked(), which holds the mainloop lock.
 * Callbacks on the mainloop thread change shared state under mutex_ and wake waiters through
 * changed_, and waitUntil() blocks on that with a time limit. close() tears everything down for
 * both a failed constructor and the destructor.
 */
#include "Platform/Audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/thread-mainloop.h>

#include <string>

#include "Platform/Audio/AudioError.h"

namespace platform::audio {

PulseConnection::PulseConnection(std::chrono::milliseconds timeout) {
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr)
    throw AudioError(AudioError::Case::serverUnavailable, "cannot create a mainloop");
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "telvari-audio");
  if (context_ == nullptr) {
    pa_threaded_mainloop_free(mainloop_);
    throw AudioError(AudioError::Case::serverUnavailable, "cannot create a context");
  }
  pa_context_set_state_callback(context_, &PulseConnection::onState, this);
  // PA_CONTEXT_NOAUTOSPAWN stops the client from starting a server when none is running.
  int status = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  if (status >= 0) status = pa_threaded_mainloop_start(mainloop_);
  std::string reason;
  if (status < 0) {
    reason = pa_strerror(pa_context_errno(context_));
  } else if (!waitUntil(
                 [&] {
                   return state_ == PA_CONTEXT_READY || state_ == PA_CONTEXT_FAILED ||
                          state_ == PA_CONTEXT_TERMINATED;
                 },
                 timeout)) {
    reason = "no answer within " + std::to_string(timeout.count()) + " ms";
  } else if (state_ != PA_CONTEXT_READY) {
    reason = pa_strerror(pa_context_errno(context_));
  }
  // Every failure, a timeout included, goes through close(), because the destructor does not run
  // for a constructor that throws.
  if (!reason.empty()) {
    close();
    throw AudioError(AudioError::Case::serverUnavailable, reason);
  }
}

PulseConnection::~PulseConnection() {
  close();
}

void PulseConnection::close() {
  // A null mainloop marks the connection as closed, so a second call does nothing.
  if (mainloop_ == nullptr) return;
  pa_threaded_mainloop_lock(mainloop_);
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  // The lock is released before stopping, since stopping waits for the mainloop thread to end.
  pa_threaded_mainloop_unlock(mainloop_);
  pa_threaded_mainloop_stop(mainloop_);
  pa_context_unref(context_);
  pa_threaded_mainloop_free(mainloop_);
  mainloop_ = nullptr;
  context_ = nullptr;
}

void PulseConnection::onState(pa_context* context, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  {
    std::lock_guard lock(connection->mutex_);
    connection->state_ = pa_context_get_state(context);
  }
  connection->changed_.notify_all();
}

void PulseConnection::locked(const std::function<void()>& action) {
  pa_threaded_mainloop_lock(mainloop_);
  try {
    // The lock is released on both paths, so an exception from action does not leave the mainloop
    // thread blocked.
    action();
  } catch (...) {
    pa_threaded_mainloop_unlock(mainloop_);
    throw;
  }
  pa_threaded_mainloop_unlock(mainloop_);
}

bool PulseConnection::waitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate checks it before waiting and after every wakeup and returns its
  // final value, so spurious wakeups and a state reached early are both handled.
  return changed_.wait_for(lock, timeout, done);
}

void PulseConnection::notify() {
  changed_.notify_all();
}

}  // namespace platform::audio
