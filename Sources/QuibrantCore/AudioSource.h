// Where the pipeline's sample chunks come from (system-audio capture in the application).
#pragma once

#include <vector>

#include "Platform/Concurrency/AsyncStream.h"

namespace quibrant {

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  // Chunks of mono 32-bit float samples at the segmenter's sample rate, in arrival order. The
  // stream ends when capture ends (after stop() or by itself); chunks that arrive while the
  // consumer is busy are queued without limit.
  virtual platform::AsyncStream<std::vector<float>> samples() const = 0;

  // Begins capture and delivery of chunks; blocks until capture runs; throws when it cannot.
  virtual void start() = 0;

  // Ends capture and finishes the stream; harmless when capture has already ended by itself.
  virtual void stop() noexcept = 0;
};

}  // namespace quibrant
