// Questions to the PulseAudio server (PipeWire answers them too): is it there, which sources it
// has.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

struct SoundSource {
  uint32_t index = 0;       // the server's identifier of the source
  std::string name;         // the name record streams connect to
  std::string description;  // the human-readable name; may be empty
  uint32_t channelCount = 0;
};

class SoundServer {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{2000};
  // The server's error number for "no such entity", as a missing source is reported.
  static constexpr int kNoSuchSourceStatus = 5;

  // True when a sound server accepts a connection within `timeout`.
  static bool answers(std::chrono::milliseconds timeout = kDefaultTimeout);

  // The server's sources, monitors of outputs included, in the server's order. Throws
  // AudioError(serverUnavailable) or AudioError(requestFailed).
  static std::vector<SoundSource> sources(std::chrono::milliseconds timeout = kDefaultTimeout);

  // The source with `index`, or nothing when the server has none such. Throws as sources() does.
  static std::optional<SoundSource> source(uint32_t index,
                                           std::chrono::milliseconds timeout = kDefaultTimeout);
};

}  // namespace platform::audio
