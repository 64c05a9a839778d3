// How multi-channel audio becomes the engine's one channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Telvari/Utilities/JSONCoding.h"

namespace telvari {

struct AudioInputConfig {
  struct ChannelMode {
    enum class Kind { specificChannel, sumChannels };

    // Takes one channel; an index outside the channel range takes channel 0.
    static ChannelMode specificChannel(int64_t index) {
      return {Kind::specificChannel, index, std::nullopt};
    }
    // Sums the listed channels (out-of-range indices ignored) and rescales; absent or empty: all.
    static ChannelMode sumChannels(std::optional<std::vector<int64_t>> channels = std::nullopt) {
      return {Kind::sumChannels, 0, std::move(channels)};
    }

    Kind kind = Kind::sumChannels;
    int64_t channel = 0;                           // specificChannel only
    std::optional<std::vector<int64_t>> channels;  // sumChannels only

    friend bool operator==(const ChannelMode& a, const ChannelMode& b) {
      if (a.kind != b.kind) return false;
      return a.kind == Kind::specificChannel ? a.channel == b.channel : a.channels == b.channels;
    }
  };

  ChannelMode channelMode = ChannelMode::sumChannels();
};

// {"specificChannel": {"_0": 1}} or {"sumChannels": {"_0": [0, 1]}}; an absent list is
// {"sumChannels": {}}.
template <>
struct JSONCodec<AudioInputConfig::ChannelMode> {
  static Json encode(const AudioInputConfig::ChannelMode& mode);
  static AudioInputConfig::ChannelMode decode(const Json& json, const std::string& path);
};

}  // namespace telvari

template <>
struct std::hash<telvari::AudioInputConfig::ChannelMode> {
  size_t operator()(const telvari::AudioInputConfig::ChannelMode& mode) const;
};
