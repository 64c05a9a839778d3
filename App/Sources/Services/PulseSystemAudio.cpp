/*
 * Queries the sound server's outputs and records the monitor of its default output, using a
 * threaded PulseAudio mainloop. shareableContent opens a connection of its own and sends two
 * requests in turn through request, each bounded by the timeout: first the server info, for the
 * default output's name, then the output list. makeStream returns a PulseAudioStream, which opens
 * its own connection in startCapture and waits until the stream settles. From then on, onRead runs
 * on the mainloop thread and regroups the records into fixed-size buffers for the delegate, while
 * onState reports an end the server causes. State shared with the mainloop thread is kept under
 * the connection's mutex, and stream calls are made with the mainloop locked.
 */
#include "Services/PulseSystemAudio.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <functional>
#include <vector>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/PulseConnection.h"

namespace quibrant {

using platform::audio::AudioError;
using platform::audio::PulseConnection;

namespace {

// The server's text for the last error recorded on the connection's context.
std::string serverError(PulseConnection& connection) {
  return pa_strerror(pa_context_errno(connection.context()));
}

// Starts the request `start` makes and waits until `done` (read under the connection's mutex).
void request(PulseConnection& connection, std::chrono::milliseconds timeout,
             const std::function<pa_operation*()>& start, const bool& done, const char* what) {
  pa_operation* operation = nullptr;
  connection.locked([&] { operation = start(); });
  // A null operation means the request was never sent, so the context's error says why.
  if (operation == nullptr) {
    throw AudioError(AudioError::Case::requestFailed, serverError(connection));
  }
  const bool answered = connection.waitUntil([&] { return done; }, timeout);
  connection.locked([&] {
    // On a timeout the operation is cancelled so that its callback cannot run later against the
    // caller's query, which lives on the caller's stack; in every case the reference returned by
    // start is released under the mainloop lock.
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  });
  if (!answered) {
    throw AudioError(AudioError::Case::requestFailed, std::string("no answer to the ") + what);
  }
}

// Filled in by the introspection callbacks on the mainloop thread and read by the waiting caller;
// every field is written under the connection's mutex.
struct ContentQuery {
  PulseConnection* connection = nullptr;
  std::string defaultSink;
  bool serverDone = false;
  bool sinksDone = false;
  SystemAudioService::Content content;
};

// The layout of the stream's samples, as the capture's conversion reads it.
AudioStreamDescription describe(const pa_sample_spec& samples) {
  AudioStreamDescription format;
  format.sampleRate = samples.rate;
  format.channelsPerFrame = samples.channels;
  format.bytesPerFrame = static_cast<uint32_t>(pa_frame_size(&samples));
  switch (samples.format) {
    case PA_SAMPLE_FLOAT32NE:
      format.formatFlags = AudioStreamDescription::isFloat;
      format.bitsPerChannel = 32;
      break;
    case PA_SAMPLE_S16NE:
      format.formatFlags = AudioStreamDescription::isSignedInteger;
      format.bitsPerChannel = 16;
      break;
    default:
      // Other layouts and the other byte order are not read: their buffers are dropped.
      format.bitsPerChannel = 0;
  }
  return format;
}

class PulseAudioStream : public SystemAudioStream {
 public:
  // The delegate is held by reference, so it must outlive the stream and the stream's mainloop
  // thread.
  PulseAudioStream(SystemAudioStreamDelegate& delegate, std::chrono::milliseconds timeout)
      : delegate_(delegate), timeout_(timeout) {}

  ~PulseAudioStream() override {
    if (!connection_) return;
    connection_->locked([&] { close(); });
    connection_.reset();  // joins the mainloop thread: no callback after this
  }

  void startCapture() override {
    connection_ = std::make_unique<PulseConnection>(timeout_);
    const pa_sample_spec requested{PA_SAMPLE_FLOAT32NE, 16000, 1};
    // Asks the server for records of about one buffer: 1024 frames of 4 bytes (float32, mono) make
    // 4096 bytes.
    const auto fragment =
        static_cast<uint32_t>(PulseSystemAudio::framesPerBuffer * pa_frame_size(&requested));
    // A -1 field leaves the server's default; with PA_STREAM_ADJUST_LATENCY the fragment size also
    // sets the record latency.
    pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), fragment};
    int status = -1;
    connection_->locked([&] {
      stream_ = pa_stream_new(connection_->context(), "system audio", &requested, nullptr);
      if (stream_ == nullptr) return;
      // The callbacks are set before connecting so that no state change is missed; close clears
      // them before the stream is released.
      pa_stream_set_state_callback(stream_, &PulseAudioStream::onState, this);
      pa_stream_set_read_callback(stream_, &PulseAudioStream::onRead, this);
      status = pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attributes,
                                        PA_STREAM_ADJUST_LATENCY);
    });
    // Any settled state ends the wait, so a refusal returns at once rather than after the timeout;
    // a failed connect call skips the wait entirely.
    bool ready = status >= 0 && connection_->waitUntil(
                                    [&] {
                                      return state_ == PA_STREAM_READY ||
                                             state_ == PA_STREAM_FAILED ||
                                             state_ == PA_STREAM_TERMINATED;
                                    },
                                    timeout_);
    std::string reason = "the server did not start the stream";
    connection_->locked([&] {
      // onState writes state_ under this mutex, so state_ is read again here under it.
      std::lock_guard lock(connection_->mutex());
      ready = ready && state_ == PA_STREAM_READY;
      if (ready) {
        // The server may choose another format than the one requested, so the buffers follow what
        // it chose: 16-bit mono, for example, makes bufferBytes_ 1024 × 2 = 2048.
        const pa_sample_spec* actual = pa_stream_get_sample_spec(stream_);
        format_ = describe(*actual);
        bufferBytes_ = PulseSystemAudio::framesPerBuffer * format_.bytesPerFrame;
        // running_ is set only here, so a failure before this point surfaces as the exception
        // below rather than through the delegate.
        running_ = true;
      } else if (state_ == PA_STREAM_FAILED) {
        reason = serverError(*connection_);
      }
    });
    if (!ready) {
      // Only the stream is closed; the connection stays until destruction.
      connection_->locked([&] { close(); });
      throw AudioError(AudioError::Case::streamFailed, reason);
    }
  }

  void stopCapture() override {
    bool stopped = false;
    connection_->locked([&] {
      {
        std::lock_guard lock(connection_->mutex());
        // Cleared before disconnecting, so the terminated state the disconnect causes is not
        // reported to the delegate as an end.
        running_ = false;
      }
      stopped = stream_ == nullptr || pa_stream_disconnect(stream_) == 0;
    });
    if (!stopped) throw AudioError(AudioError::Case::streamFailed, serverError(*connection_));
  }

 private:
  // With the mainloop locked.
  void close() {
    if (stream_ == nullptr) return;
    // The callbacks are cleared first so that the disconnect and unref cannot call back into this
    // object.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // Only a creating or ready stream is disconnected.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void onState(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseAudioStream*>(self);
    const int state = pa_stream_get_state(stream);
    bool ended = false;
    {
      std::lock_guard lock(capture->connection_->mutex());
      capture->state_ = state;
      // An end the server causes (the output went away, the server quits) while recording.
      ended = capture->running_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED);
      if (ended) capture->running_ = false;
    }
    // Wakes the wait in startCapture, which watches state_.
    capture->connection_->notify();
    if (ended) {
      const int error = pa_context_errno(pa_stream_get_context(stream));
      // The delegate is called outside the mutex, on the mainloop thread; when the context holds
      // no error code, a plain reason is passed instead.
      capture->delegate_.didStop(*capture, error != 0 ? pa_strerror(error) : "the stream ended");
    }
  }

  static void onRead(pa_stream* stream, size_t, void* self) {
    auto* capture = static_cast<PulseAudioStream*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    // Drains every fragment the server holds; a zero size means the buffer is empty and ends the
    // loop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
           bytes > 0) {
      // A hole (no data) stands for lost audio: nothing is delivered for it.
      if (data != nullptr) capture->collect(static_cast<const std::byte*>(data), bytes);
      // Dropped whether it was a hole or data, because otherwise the next peek would return the
      // same fragment again.
      pa_stream_drop(stream);
    }
  }

  // Hands `bytes` on in buffers of framesPerBuffer frames.
  void collect(const std::byte* bytes, size_t size) {
    // Zero until the stream is ready, so any records that arrive before then are ignored.
    if (bufferBytes_ == 0) return;
    while (size > 0) {
      // Fills pending_ up to one buffer: with 4096-byte buffers, 3000 bytes pending and 2000
      // arriving, 1096 bytes complete a buffer that is handed on, and the other 904 start the
      // next.
      const size_t step = std::min(size, bufferBytes_ - pending_.size());
      pending_.insert(pending_.end(), bytes, bytes + step);
      bytes += step;
      size -= step;
      if (pending_.size() == bufferBytes_) {
        AudioSampleBuffer buffer{format_, PulseSystemAudio::framesPerBuffer,
                                 std::span<const std::byte>(pending_)};
        delegate_.didOutput(*this, buffer);
        // The delegate's view into pending_ is valid only during the call.
        pending_.clear();
      }
    }
  }

  SystemAudioStreamDelegate& delegate_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  int state_ = PA_STREAM_UNCONNECTED;  // guarded by the connection's mutex
  bool running_ = false;               // guarded by the connection's mutex
  // Set before the stream runs; then touched only on the mainloop thread.
  AudioStreamDescription format_;
  size_t bufferBytes_ = 0;
  std::vector<std::byte> pending_;
};

}  // namespace

PulseSystemAudio::PulseSystemAudio(std::chrono::milliseconds timeout) : timeout_(timeout) {}

// Each call opens and closes a connection of its own.
SystemAudioService::Content PulseSystemAudio::shareableContent() {
  PulseConnection connection(timeout_);
  ContentQuery query;
  query.connection = &connection;
  // The server info comes first because the output list is matched against the default output's
  // name it gives.
  request(
      connection, timeout_,
      [&] {
        return pa_context_get_server_info(
            connection.context(),
            [](pa_context*, const pa_server_info* info, void* userdata) {
              auto* query = static_cast<ContentQuery*>(userdata);
              {
                std::lock_guard lock(query->connection->mutex());
                if (info != nullptr && info->default_sink_name != nullptr) {
                  query->defaultSink = info->default_sink_name;
                }
                query->serverDone = true;
              }
              query->connection->notify();
            },
            &query);
      },
      query.serverDone, "server request");
  request(
      connection, timeout_,
      [&] {
        return pa_context_get_sink_info_list(
            connection.context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
              auto* query = static_cast<ContentQuery*>(userdata);
              {
                std::lock_guard lock(query->connection->mutex());
                // A nonzero eol marks the end of the list, and a negative one an error; either
                // ends the wait, and only then is the waiter woken.
                if (eol != 0) {
                  query->sinksDone = true;
                } else if (info != nullptr) {
                  // Every output is counted, and the default output also marks a monitor when its
                  // monitor source name is not empty.
                  ++query->content.outputCount;
                  if (info->name != nullptr && query->defaultSink == info->name &&
                      info->monitor_source_name != nullptr && *info->monitor_source_name) {
                    query->content.hasDefaultMonitor = true;
                  }
                }
              }
              if (eol != 0) query->connection->notify();
            },
            &query);
      },
      query.sinksDone, "output request");
  // The callbacks wrote under this mutex, so the result is copied under it.
  std::lock_guard lock(connection.mutex());
  return query.content;
}

std::shared_ptr<SystemAudioStream> PulseSystemAudio::makeStream(
    SystemAudioStreamDelegate& delegate) {
  // Nothing connects until startCapture is called.
  return std::make_shared<PulseAudioStream>(delegate, timeout_);
}

}  // namespace quibrant
