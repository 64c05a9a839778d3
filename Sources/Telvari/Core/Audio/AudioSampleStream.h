// The stream of captured sample buffers that live recording hands to its consumer.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"

namespace telvari {

// The producer's side: yields buffers and ends the stream, with or without an error.
class AudioSampleContinuation {
 public:
  // False when the stream has ended and the buffer was dropped.
  bool yield(std::vector<float> samples) const { return stream_.yield(std::move(samples)); }
  // Ends the stream; the consumer gets the queued buffers, then `error` (if any) from next().
  void finish(std::exception_ptr error = nullptr) const;

 private:
  friend class AudioSampleStream;
  struct Shared {
    std::mutex mutex;
    std::exception_ptr error;
  };
  platform::AsyncStream<std::vector<float>> stream_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// The consumer's side. When its last copy goes away the stream ends, as when the consumer stops
// iterating, and the termination callback runs.
class AudioSampleStream {
 public:
  AudioSampleStream();

  // The next buffer; nothing at the end; rethrows the error the stream was finished with.
  std::optional<std::vector<float>> next() const;
  // Runs once, on the thread that ends the stream.
  void onTermination(std::function<void()> callback) const {
    continuation_.stream_.onTermination(std::move(callback));
  }
  const AudioSampleContinuation& continuation() const { return continuation_; }

 private:
  struct EndOnRelease {
    explicit EndOnRelease(platform::AsyncStream<std::vector<float>> stream)
        : stream(std::move(stream)) {}
    EndOnRelease(const EndOnRelease&) = delete;
    EndOnRelease& operator=(const EndOnRelease&) = delete;
    ~EndOnRelease() { stream.finish(); }
    platform::AsyncStream<std::vector<float>> stream;
  };
  AudioSampleContinuation continuation_;
  std::shared_ptr<EndOnRelease> guard_;
};

}  // namespace telvari
