/*
 * Records what the computer plays by asking the sound service for its default output's monitor,
 * starting a stream that reports to this object, and passing each converted buffer to `samples_`.
 * A mutex guards the current stream and the starting, running and stop-requested flags, which
 * decide whether a buffer is kept and whether start() must give up. A stop, from stop() or the
 * server's report, is final. The stopCapture call that stop() leads to runs on a task the
 * destructor waits for.
 */
#include "Services/SystemAudioCapture.h"

#include <cmath>
#include <cstdio>

#include "Platform/Concurrency/Cancellation.h"
#include "Services/CaptureError.h"
#include "Services/DebugLog.h"
#include "Services/PulseSystemAudio.h"

namespace quibrant {
namespace {

// Used only for the debug log. Empty input gives 0; {0.3, -0.4} gives sqrt((0.09 + 0.16) / 2),
// about 0.354.
float rootMeanSquare(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (float sample : samples) sum += sample * sample;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<SystemAudioService> service)
    : service_(service ? std::move(service) : std::make_shared<PulseSystemAudio>()) {}

SystemAudioCapture::~SystemAudioCapture() {
  stopTask_.reset();  // waits for the stop request
  streams_.clear();   // no buffer or report arrives after this
}

void SystemAudioCapture::start() {
  {
    std::lock_guard lock(stateLock_);
    // Checked before contacting the server, so a capture already stopped makes no connection.
    if (stopRequested_) throw platform::CancellationError();
  }
  DebugLog::log("capture.start: connecting to the sound server…");
  SystemAudioService::Content content;
  try {
    content = service_->shareableContent();
  } catch (const std::exception& error) {
    DebugLog::log(std::string("capture.start: sound server FAILED — ") + error.what() +
                  " (running?)");
    throw;
  }
  DebugLog::log("capture.start: got server, outputs=" + std::to_string(content.outputCount));
  if (!content.hasDefaultMonitor) throw CaptureError(CaptureError::Case::noOutput);

  std::shared_ptr<SystemAudioStream> stream = service_->makeStream(*this);
  {
    std::lock_guard lock(stateLock_);
    // The stream joins `streams_` before the stop check, so even a stream given up here is
    // destroyed only with this object.
    streams_.push_back(stream);
    if (stopRequested_) throw platform::CancellationError();
    stream_ = stream;
    isStarting_ = true;
  }
  try {
    stream->startCapture();
  } catch (...) {
    std::lock_guard lock(stateLock_);
    // Cleared only if still current, since didStop may already have reset it.
    if (stream_ == stream) stream_.reset();
    isStarting_ = false;
    throw;
  }
  {
    std::unique_lock lock(stateLock_);
    isStarting_ = false;
    // A stop() during startCapture saw isRunning_ false and left the stream alone, so start()
    // stops it here, after unlocking so that didOutput and didStop are not blocked while
    // stopCapture runs.
    if (stopRequested_) {
      stream_.reset();
      lock.unlock();
      try {
        stream->stopCapture();
      } catch (...) {
        // Stopping a stream that nobody records from again can fail harmlessly.
      }
      throw platform::CancellationError();
    }
    isRunning_ = true;
  }
  DebugLog::log("capture.start: CAPTURE STARTED ✅");
}

void SystemAudioCapture::stop() noexcept {
  // Finished first, on every call, so consumers of `samples_` end even when capture never ran.
  samples_.finish();
  std::shared_ptr<SystemAudioStream> running;
  {
    std::lock_guard lock(stateLock_);
    if (stopRequested_) return;
    stopRequested_ = true;
    // When a start is still in progress, that start sees stopRequested_ and stops its stream
    // itself.
    if (!isRunning_ || !stream_) return;
    isRunning_ = false;
    running = std::move(stream_);
  }
  try {
    // The task holds its own reference to the stream, so stop() does not wait for the server.
    stopTask_.emplace([running] {
      try {
        running->stopCapture();
      } catch (...) {
        // The stream is given up either way.
      }
    });
  } catch (...) {
    // Without a thread the stream ends when the capture object is dropped.
  }
}

void SystemAudioCapture::didOutput(const SystemAudioStream& stream,
                                   const AudioSampleBuffer& buffer) {
  {
    std::lock_guard lock(stateLock_);
    if (!isRunning_ || stopRequested_ || !stream_) return;
    // Buffers from a stream that is no longer the current one are dropped.
    if (stream_.get() != &stream) return;
  }
  std::optional<std::vector<float>> chunk = asFloatArray(buffer);
  if (!chunk) {
    DebugLog::log("buffer: asFloatArray nil");
    return;
  }
  // Logs the chunk size and level every 50th buffer.
  if (++bufCount_ % 50 == 0) {
    char rms[32];
    std::snprintf(rms, sizeof rms, "%.4f", static_cast<double>(rootMeanSquare(*chunk)));
    DebugLog::log("buffers=" + std::to_string(bufCount_) +
                  " chunk=" + std::to_string(chunk->size()) + " rms=" + rms);
  }
  samples_.yield(std::move(*chunk));
}

void SystemAudioCapture::didStop(const SystemAudioStream& stream, const std::string& error) {
  {
    std::lock_guard lock(stateLock_);
    // A report from a stream that is no longer current is ignored; otherwise the capture is marked
    // stopped for good, so a later start() throws CancellationError.
    if (!stream_ || stream_.get() != &stream) return;
    stream_.reset();
    isStarting_ = false;
    isRunning_ = false;
    stopRequested_ = true;
  }
  samples_.finish();
  DebugLog::log("capture stopped by the sound server: " + error);
}

}  // namespace quibrant
