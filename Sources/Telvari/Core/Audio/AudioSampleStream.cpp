/*
 * Carries a finishing error from producer to consumer. finish keeps the first non-null error under
 * the shared mutex, and next rethrows it once the queued buffers run out.
 */
#include "Telvari/Core/Audio/AudioSampleStream.h"

namespace telvari {

void AudioSampleContinuation::finish(std::exception_ptr error) const {
  {
    std::lock_guard lock(shared_->mutex);
    // A later finish never replaces an error already stored.
    if (!shared_->error) shared_->error = error;
  }
  stream_.finish();
}

AudioSampleStream::AudioSampleStream()
    : guard_(std::make_shared<EndOnRelease>(continuation_.stream_)) {}

std::optional<std::vector<float>> AudioSampleStream::next() const {
  auto value = continuation_.stream_.next();
  if (value) return value;
  std::lock_guard lock(continuation_.shared_->mutex);
  if (continuation_.shared_->error) std::rethrow_exception(continuation_.shared_->error);
  return std::nullopt;
}

}  // namespace telvari
