/*
 * Pause and resume; the flag changes only once the stream call returns.
 */
#include "Telvari/Core/Audio/AudioEngine.h"

namespace telvari {

void AudioEngine::pause() {
  stream_->pause();
  running_ = false;
}

void AudioEngine::start() {
  stream_->resume();
  running_ = true;
}

}  // namespace telvari
