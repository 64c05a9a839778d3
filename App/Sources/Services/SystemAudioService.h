// The sound server as system-audio capture sees it: what it can record, and record streams.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Services/AudioSampleBuffer.h"

namespace quibrant {

class SystemAudioStream;

// Receives a stream's buffers and its stop report, on the stream's own thread. Must not call
// back into the reporting stream.
class SystemAudioStreamDelegate {
 public:
  virtual ~SystemAudioStreamDelegate() = default;
  virtual void didOutput(const SystemAudioStream& stream, const AudioSampleBuffer& buffer) = 0;
  // The stream failed or ended while running, for a reason other than stopCapture().
  virtual void didStop(const SystemAudioStream& stream, const std::string& error) = 0;
};

// One record stream of the monitor of the default output. No callback runs after destruction.
class SystemAudioStream {
 public:
  virtual ~SystemAudioStream() = default;
  // Connects and starts recording; returns once the server runs the stream. Throws on failure.
  virtual void startCapture() = 0;
  // Ends recording; throws when the server does not confirm it.
  virtual void stopCapture() = 0;
};

class SystemAudioService {
 public:
  struct Content {
    std::size_t outputCount = 0;     // the server's outputs (sinks)
    bool hasDefaultMonitor = false;  // the default output exists and has a monitor to record
  };

  virtual ~SystemAudioService() = default;
  // Asks the sound server what can be recorded. Throws when no server answers in time.
  virtual Content shareableContent() = 0;
  // A stream (not yet started) recording the default output's monitor into `delegate`.
  virtual std::shared_ptr<SystemAudioStream> makeStream(SystemAudioStreamDelegate& delegate) = 0;
};

}  // namespace quibrant
