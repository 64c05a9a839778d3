// A PulseAudio record stream that hands over the captured audio in buffers of a fixed size.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

struct pa_stream;

namespace platform::audio {

class PulseConnection;

class CaptureStream {
 public:
  struct Options {
    std::optional<std::string> sourceName;  // the server's default source when absent
    AudioFormat format{16000, 1};           // the server converts the source to this
    uint32_t framesPerBuffer = 1600;
    std::chrono::milliseconds timeout{2000};
  };
  // Called on the stream's own thread for every full buffer; must not block and must not call into
  // this stream.
  using Callback = std::function<void(const PCMBuffer&)>;

  // Connects and starts recording. Throws AudioError(serverUnavailable) or
  // AudioError(streamFailed).
  CaptureStream(const Options& options, Callback callback);
  ~CaptureStream();  // stops recording; no callback runs after it returns
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  const AudioFormat& format() const { return options_.format; }
  // The name of the source the server connected (the default one resolved).
  const std::string& sourceName() const { return connectedSource_; }

  // Pause stops the flow of buffers and keeps the stream; resume restarts it. Both wait for the
  // server's confirmation and throw AudioError(streamFailed) when it does not come.
  void pause();
  void resume();

 private:
  void cork(bool paused);
  static void onRead(pa_stream* stream, size_t bytes, void* self);
  static void onState(pa_stream* stream, void* self);
  void deliver(const float* samples, size_t frames);

  Options options_;
  Callback callback_;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  int state_ = 0;
  std::unique_ptr<PCMBuffer>
      pending_;  // the buffer being filled, touched only on the stream's thread
  std::string connectedSource_;
};

}  // namespace platform::audio
