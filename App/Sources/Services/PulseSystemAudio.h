// System audio through the PulseAudio client library (PipeWire answers it too): the monitor of the
// default output, recorded as float32, 16000 Hz, mono (the server converts), in buffers of
// 1024 frames (64 ms); holes in the record are dropped.
#pragma once

#include <chrono>

#include "Services/SystemAudioService.h"

namespace quibrant {

class PulseSystemAudio : public SystemAudioService {
 public:
  static constexpr uint32_t framesPerBuffer = 1024;

  // `timeout` bounds every wait for the server.
  explicit PulseSystemAudio(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  Content shareableContent() override;
  std::shared_ptr<SystemAudioStream> makeStream(SystemAudioStreamDelegate& delegate) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace quibrant
