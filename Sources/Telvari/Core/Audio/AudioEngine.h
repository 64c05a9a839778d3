// A running (or paused) capture from one source, converting what it records to 16 kHz mono.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioConverter.h"
#include "Platform/Audio/CaptureStream.h"

namespace telvari {

class AudioEngine {
 public:
  AudioEngine(std::unique_ptr<platform::audio::CaptureStream> stream,
              std::shared_ptr<platform::audio::AudioConverter> converter)
      : stream_(std::move(stream)), converter_(std::move(converter)) {}

  // The source being recorded.
  const std::string& sourceName() const { return stream_->sourceName(); }
  bool isRunning() const { return running_; }
  // Both throw platform::audio::AudioError when the server does not follow.
  void pause();
  void start();

 private:
  std::unique_ptr<platform::audio::CaptureStream> stream_;
  std::shared_ptr<platform::audio::AudioConverter> converter_;
  bool running_ = true;
};

}  // namespace telvari
