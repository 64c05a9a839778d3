// An audio input device (a sound-server source) that recording can be asked to use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace telvari {

struct AudioDevice {
  uint32_t id = 0;   // the server's source index
  std::string name;  // empty when the server gives none

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace telvari

template <>
struct std::hash<telvari::AudioDevice> {
  size_t operator()(const telvari::AudioDevice& device) const {
    return std::hash<uint32_t>{}(device.id) * 31 + std::hash<std::string>{}(device.name);
  }
};
