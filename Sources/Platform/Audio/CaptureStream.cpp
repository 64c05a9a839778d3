/*
 * Records from a PulseAudio source over its own PulseConnection and regroups the server's
 * interleaved float fragments into planar PCMBuffers of framesPerBuffer frames. The constructor
 * registers the state and read callbacks, connects, and waits under the connection's mutex for the
 * stream to settle. On the mainloop thread, onRead peeks each fragment and passes it to deliver(),
 * which calls the user callback each time pending_ fills. pause() and resume() cork the stream and
 * wait for the server's reply the same way.
 */
#include "Platform/Audio/CaptureStream.h"

#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstring>

#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/PulseConnection.h"

namespace platform::audio {

CaptureStream::CaptureStream(const Options& options, Callback callback)
    : options_(options), callback_(std::move(callback)) {
  if (!options.format.isValid() || options.framesPerBuffer == 0) {
    throw AudioError(AudioError::Case::streamFailed, "invalid format or buffer size");
  }
  connection_ = std::make_unique<PulseConnection>(options.timeout);
  pending_ = std::make_unique<PCMBuffer>(options.format, options.framesPerBuffer);
  pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(options.format.sampleRate),
                              static_cast<uint8_t>(options.format.channelCount)};
  auto bytesPerBuffer =
      static_cast<uint32_t>(options.framesPerBuffer * options.format.channelCount * sizeof(float));
  // Only fragsize, the last field, is set; -1 leaves the other fields to the server. With the
  // defaults, 1600 frames × 1 channel × 4 bytes gives 6400 bytes per fragment, and
  // PA_STREAM_ADJUST_LATENCY asks the server to fit its latency to that.
  pa_buffer_attr attributes{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), bytesPerBuffer};
  int status = 0;
  connection_->locked([&] {
    stream_ = pa_stream_new(connection_->context(), "capture", &sampleFormat, nullptr);
    if (stream_ == nullptr) return;
    // Set before connecting so no state change is missed; both callbacks run on the mainloop
    // thread with `this` as user data.
    pa_stream_set_state_callback(stream_, &CaptureStream::onState, this);
    pa_stream_set_read_callback(stream_, &CaptureStream::onRead, this);
    const char* device = options.sourceName ? options.sourceName->c_str() : nullptr;
    status = pa_stream_connect_record(stream_, device, &attributes, PA_STREAM_ADJUST_LATENCY);
  });
  // The wait ends at READY, at either failed state, or on timeout, so the state is read again
  // under the mutex to tell success apart.
  bool ready = stream_ != nullptr && status >= 0 &&
               connection_->waitUntil(
                   [&] {
                     return state_ == PA_STREAM_READY || state_ == PA_STREAM_FAILED ||
                            state_ == PA_STREAM_TERMINATED;
                   },
                   options.timeout);
  if (ready) {
    std::lock_guard lock(connection_->mutex());
    ready = state_ == PA_STREAM_READY;
  }
  if (!ready) {
    std::string reason = pa_strerror(pa_context_errno(connection_->context()));
    if (stream_ != nullptr) {
      connection_->locked([&] {
        // Removed before disconnecting so that no callback runs on this object while the throw
        // unwinds it.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      });
    }
    throw AudioError(AudioError::Case::streamFailed, reason);
  }
  connection_->locked([&] {
    const char* name = pa_stream_get_device_name(stream_);
    connectedSource_ = name ? name : "";
  });
}

CaptureStream::~CaptureStream() {
  // Same teardown as a failed construction. Resetting the connection afterwards stops the mainloop
  // thread.
  connection_->locked([&] {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  });
  connection_.reset();  // joins the mainloop thread
}

void CaptureStream::onState(pa_stream* stream, void* self) {
  auto* capture = static_cast<CaptureStream*>(self);
  {
    std::lock_guard lock(capture->connection_->mutex());
    // Written under the connection's mutex because the constructor's wait reads it from another
    // thread.
    capture->state_ = pa_stream_get_state(stream);
  }
  capture->connection_->notify();
}

void CaptureStream::onRead(pa_stream* stream, size_t, void* self) {
  auto* capture = static_cast<CaptureStream*>(self);
  const void* data = nullptr;
  size_t bytes = 0;
  // Each peeked fragment must be dropped before the next one can be peeked; the loop drains
  // everything readable in one callback.
  while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
         bytes > 0) {
    // A hole (no data) stands for lost audio; nothing is delivered for it.
    if (data != nullptr) {
      size_t frameBytes = capture->options_.format.channelCount * sizeof(float);
      // Bytes become frames: with 2 channels a frame is 8 bytes, so 6400 bytes are 800 frames.
      capture->deliver(static_cast<const float*>(data), bytes / frameBytes);
    }
    pa_stream_drop(stream);
  }
}

void CaptureStream::deliver(const float* samples, size_t frames) {
  const uint32_t channels = options_.format.channelCount;
  // Converts interleaved samples to planar and may span buffers. With capacity 1600 and 1500
  // frames held, 300 new frames fill the last 100, fire the callback, and put the other 200 in the
  // emptied buffer.
  while (frames > 0) {
    PCMBuffer& buffer = *pending_;
    uint32_t filled = buffer.frameLength();
    auto step = static_cast<uint32_t>(std::min<size_t>(frames, buffer.frameCapacity() - filled));
    for (uint32_t f = 0; f < step; ++f) {
      for (uint32_t c = 0; c < channels; ++c)
        buffer.channelData(c)[filled + f] = samples[f * channels + c];
    }
    buffer.setFrameLength(filled + step);
    samples += static_cast<size_t>(step) * channels;
    frames -= step;
    if (buffer.frameLength() == buffer.frameCapacity()) {
      callback_(buffer);
      // The same buffer is reused for the next block, so the callback must copy any samples it
      // keeps.
      buffer.setFrameLength(0);
    }
  }
}

void CaptureStream::pause() {
  cork(true);
}

void CaptureStream::resume() {
  cork(false);
}

void CaptureStream::cork(bool paused) {
  // Lives on this stack frame and is shared with the server's reply callback under the
  // connection's mutex.
  struct Outcome {
    PulseConnection* connection;
    bool done = false;
    bool success = false;
  } outcome{connection_.get()};
  pa_operation* operation = nullptr;
  connection_->locked([&] {
    operation = pa_stream_cork(
        stream_, paused ? 1 : 0,
        [](pa_stream*, int success, void* userdata) {
          auto* result = static_cast<Outcome*>(userdata);
          {
            std::lock_guard lock(result->connection->mutex());
            result->done = true;
            result->success = success != 0;
          }
          result->connection->notify();
        },
        &outcome);
  });
  bool answered = operation != nullptr &&
                  connection_->waitUntil([&] { return outcome.done; }, options_.timeout);
  connection_->locked([&] {
    if (operation == nullptr) return;
    // Cancelling an unanswered operation keeps its callback from writing into outcome after this
    // function returns.
    if (!answered) pa_operation_cancel(operation);
    pa_operation_unref(operation);
  });
  std::lock_guard lock(connection_->mutex());
  if (!answered || !outcome.success) {
    throw AudioError(AudioError::Case::streamFailed, paused
                                                         ? "the server did not pause the stream"
                                                         : "the server did not resume the stream");
  }
}

}  // namespace platform::audio
