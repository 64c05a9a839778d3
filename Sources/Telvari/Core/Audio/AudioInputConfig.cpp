/*
 * Encodes ChannelMode as a single-key object naming its case with the value under "_0". Decodes it
 * back with path-tagged errors, and hashes it consistently with its equality.
 */
#include "Telvari/Core/Audio/AudioInputConfig.h"

#include <functional>

namespace telvari {

using ChannelMode = AudioInputConfig::ChannelMode;

Json JSONCodec<ChannelMode>::encode(const ChannelMode& mode) {
  Json payload = Json::object();
  if (mode.kind == ChannelMode::Kind::specificChannel) {
    payload["_0"] = mode.channel;
    return Json{{"specificChannel", payload}};
  }
  // An absent list writes no "_0", so encoding sumChannels() gives {"sumChannels": {}}.
  if (mode.channels) payload["_0"] = *mode.channels;
  return Json{{"sumChannels", payload}};
}

ChannelMode JSONCodec<ChannelMode>::decode(const Json& json, const std::string& path) {
  if (!json.is_object()) throw typeMismatch(path, "ChannelMode", json);
  bool specific = json.contains("specificChannel");
  bool sum = json.contains("sumChannels");
  // Exactly one case key is required: both or neither is rejected. Any other keys are ignored.
  if (specific == sum) {
    throw JSONCodingError(JSONCodingError::Case::typeMismatch, path,
                          "Invalid number of keys found, expected one.");
  }
  const std::string key = specific ? "specificChannel" : "sumChannels";
  const Json& payload = json.at(key);
  const std::string payloadPath = memberPath(path, key);
  if (!payload.is_object()) throw typeMismatch(payloadPath, "Dictionary", payload);
  if (specific) {
    if (!payload.contains("_0")) {
      throw JSONCodingError(JSONCodingError::Case::keyNotFound, memberPath(payloadPath, "_0"),
                            "No value for key \"_0\".");
    }
    return ChannelMode::specificChannel(
        decodeJSON<int64_t>(payload.at("_0"), memberPath(payloadPath, "_0")));
  }
  // A missing or null "_0" decodes as the absent list, while [] decodes as an empty list, which
  // compares unequal to it.
  if (!payload.contains("_0") || payload.at("_0").is_null()) return ChannelMode::sumChannels();
  const Json& list = payload.at("_0");
  const std::string listPath = memberPath(payloadPath, "_0");
  if (!list.is_array()) throw typeMismatch(listPath, "Array", list);
  std::vector<int64_t> channels;
  for (size_t i = 0; i < list.size(); ++i)
    channels.push_back(decodeJSON<int64_t>(list[i], elementPath(listPath, i)));
  return ChannelMode::sumChannels(std::move(channels));
}

}  // namespace telvari

// Mixes into seed, in order, a kind tag, then either the channel or a presence flag, the length
// and each index. An absent list and an empty one therefore hash apart, just as == tells them
// apart, and specificChannel ignores channels, as == does.
size_t std::hash<telvari::AudioInputConfig::ChannelMode>::operator()(
    const telvari::AudioInputConfig::ChannelMode& mode) const {
  size_t seed = 0;
  auto feed = [&seed](int64_t value) {
    seed ^= std::hash<int64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  if (mode.kind == telvari::AudioInputConfig::ChannelMode::Kind::specificChannel) {
    feed(0);
    feed(mode.channel);
    return seed;
  }
  feed(1);
  feed(mode.channels ? 1 : 0);
  if (mode.channels) {
    feed(static_cast<int64_t>(mode.channels->size()));
    for (int64_t channel : *mode.channels) feed(channel);
  }
  return seed;
}
