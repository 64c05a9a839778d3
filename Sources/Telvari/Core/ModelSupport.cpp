/*
 * Builds and queries the device-support table. The constructor may merge a given table with the
 * built-in one, then gathers every supported model into knownModels_, builds the default group
 * from that list, and fills each group's disabled list against it. modelSupport picks a group by
 * the longest identifier prefix. Decoding goes through the constructor, so the merge and the
 * derived fields are recomputed for every decoded table.
 */
#include "Telvari/Core/ModelSupport.h"

#include <algorithm>
#include <unordered_set>

#include "MorvaneCore/Logging.h"
#include "Telvari/Utilities/Constants.h"

namespace telvari {

namespace {

// Elements without repeats, first occurrence kept, in order.
std::vector<std::string> orderedSet(const std::vector<std::string>& names) {
  // The set only tests membership and kept preserves input order; for example {"a","b","a","c"}
  // gives {"a","b","c"}.
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& name : names) {
    if (seen.insert(name).second) kept.push_back(name);
  }
  return kept;
}

// True when any identifier of a also appears in b; an empty list on either side gives false, so a
// group without identifiers never matches.
bool sharesIdentifier(const DeviceSupport& a, const DeviceSupport& b) {
  return std::ranges::any_of(a.identifiers, [&](const std::string& identifier) {
    return std::ranges::find(b.identifiers, identifier) != b.identifiers.end();
  });
}

std::string quotedList(const std::vector<std::string>& texts) {
  std::string list = "[";
  // For {"x","y"} this builds ["x", "y"]; an empty vector gives [].
  for (size_t i = 0; i < texts.size(); ++i) list += (i ? ", \"" : "\"") + texts[i] + "\"";
  return list + "]";
}

}  // namespace

ModelSupportConfig::ModelSupportConfig(std::string repoName, std::string repoVersion,
                                       std::vector<DeviceSupport> deviceSupports,
                                       bool includeFallback)
    : repoName_(std::move(repoName)), repoVersion_(std::move(repoVersion)) {
  // A substring test, not equality: the merge happens only when the built-in table's name contains
  // repoName_.
  const bool merge = includeFallback && Constants::fallbackModelSupportConfig().repoName().find(
                                            repoName_) != std::string::npos;
  // The merged groups replace the given ones; otherwise the given groups are moved in unchanged.
  deviceSupports_ =
      merge ? mergeDeviceSupport(deviceSupports,
                                 Constants::fallbackModelSupportConfig().deviceSupports())
            : std::move(deviceSupports);
  // Gathered after the merge, so fallback-only groups add their models too, in group order and
  // then list order.
  std::vector<std::string> all;
  for (const auto& group : deviceSupports_)
    all.insert(all.end(), group.models.supported.begin(), group.models.supported.end());
  knownModels_ = orderedSet(all);
  // This group supports every known model, and computeDisabledModels does not visit it, so its
  // disabled list stays empty.
  defaultSupport_ =
      DeviceSupport{.chips = std::nullopt,
                    .identifiers = {},
                    .models = {.defaultModel = "openai_whisper-base", .supported = knownModels_}};
  // Must run after knownModels_ is set: each group's disabled list is knownModels_ minus that
  // group's supported list.
  computeDisabledModels();
}

ModelSupport ModelSupportConfig::modelSupport(const std::string& identifier) const {
  const DeviceSupport* best = nullptr;
  size_t bestLength = 0;
  for (const auto& group : deviceSupports_) {
    for (const auto& prefix : group.identifiers) {
      // The strict comparison keeps the earlier group on equal lengths. For example, identifier
      // "ab12" with prefixes "ab" (length 2) and "ab1" (length 3) picks the group holding "ab1".
      if (identifier.starts_with(prefix) && (!best || prefix.size() > bestLength)) {
        best = &group;
        bestLength = prefix.size();
      }
    }
  }
  if (best) {
    morvane::Logging::debug("Matched " + identifier +
                            " to devices: " + quotedList(best->identifiers));
    // Returns a copy of the group's models, including its derived disabled list.
    return best->models;
  }
  morvane::Logging::info("No device support found for " + identifier + ", using default");
  return defaultSupport_.models;
}

void ModelSupportConfig::computeDisabledModels() {
  for (auto& group : deviceSupports_) {
    // A hash set gives constant-time lookups; the disabled list follows knownModels_' order, not
    // the group's own order.
    const std::unordered_set<std::string> supported(group.models.supported.begin(),
                                                    group.models.supported.end());
    // Cleared first so that a repeated run does not append duplicates.
    group.models.disabled.clear();
    for (const auto& name : knownModels_) {
      if (!supported.contains(name)) group.models.disabled.push_back(name);
    }
  }
}

std::vector<DeviceSupport> ModelSupportConfig::mergeDeviceSupport(
    const std::vector<DeviceSupport>& remote, const std::vector<DeviceSupport>& fallback) {
  // Every identifier of any given group; used below to decide which built-in groups to append.
  std::unordered_set<std::string> remoteIdentifiers;
  for (const auto& group : remote)
    remoteIdentifiers.insert(group.identifiers.begin(), group.identifiers.end());
  std::vector<DeviceSupport> merged;
  for (const auto& group : remote) {
    // Only the first built-in group sharing an identifier is merged. Its models follow the given
    // ones, with repeats dropped: given {"a","b"} and built-in {"b","c"} give {"a","b","c"}. The
    // given group's chips, identifiers and default are kept.
    auto match = std::ranges::find_if(
        fallback, [&](const DeviceSupport& f) { return sharesIdentifier(f, group); });
    if (match == fallback.end()) {
      // A group with no built-in counterpart is copied as it stands.
      merged.push_back(group);
      continue;
    }
    std::vector<std::string> supported = group.models.supported;
    supported.insert(supported.end(), match->models.supported.begin(),
                     match->models.supported.end());
    merged.push_back(DeviceSupport{
        .chips = group.chips,
        .identifiers = group.identifiers,
        .models = {.defaultModel = group.models.defaultModel, .supported = orderedSet(supported)}});
  }
  // A built-in group is appended after all the given groups only when none of its identifiers
  // appears in any given group; a single overlapping identifier is enough to leave it out.
  for (const auto& group : fallback) {
    const bool covered = std::ranges::any_of(group.identifiers, [&](const std::string& identifier) {
      return remoteIdentifiers.contains(identifier);
    });
    if (!covered) merged.push_back(group);
  }
  return merged;
}

Json JSONCodec<ModelSupport>::encode(const ModelSupport& support) {
  return Json{{"default", support.defaultModel}, {"supported", support.supported}};
}

ModelSupport JSONCodec<ModelSupport>::decode(const Json& json, const std::string& path) {
  JSONObjectReader in(json, path);
  // Designated initializers are evaluated in order, so "default" is read before "supported".
  return ModelSupport{.defaultModel = in.required<std::string>("default"),
                      .supported = in.required<std::vector<std::string>>("supported")};
}

Json JSONCodec<DeviceSupport>::encode(const DeviceSupport& group) {
  Json json = Json::object();
  encodeOptionalMember(json, "chips", group.chips);
  json["identifiers"] = group.identifiers;
  json["models"] = encodeJSON(group.models);
  return json;
}

DeviceSupport JSONCodec<DeviceSupport>::decode(const Json& json, const std::string& path) {
  JSONObjectReader in(json, path);
  return DeviceSupport{.chips = in.optional<std::string>("chips"),
                       .identifiers = in.required<std::vector<std::string>>("identifiers"),
                       .models = in.required<ModelSupport>("models")};
}

Json JSONCodec<ModelSupportConfig>::encode(const ModelSupportConfig& config) {
  return Json{{"name", config.repoName()},
              {"version", config.repoVersion()},
              {"device_support", encodeJSON(config.deviceSupports())}};
}

ModelSupportConfig JSONCodec<ModelSupportConfig>::decode(const Json& json,
                                                         const std::string& path) {
  JSONObjectReader in(json, path);
  // These three reads are function arguments, so the order in which they are evaluated is
  // unspecified.
  return ModelSupportConfig(in.required<std::string>("name"), in.required<std::string>("version"),
                            in.required<std::vector<DeviceSupport>>("device_support"));
}

}  // namespace telvari
