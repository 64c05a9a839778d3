// The device-support table: which model folders a kind of device can run and which it should use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Telvari/Utilities/JSONCoding.h"

namespace telvari {

struct ModelSupport {
  // The model folder to use by default ("default" in JSON).
  std::string defaultModel = {};
  std::vector<std::string> supported = {};
  // Known model folders the device cannot run; derived by the table, never written to JSON.
  std::vector<std::string> disabled = {};

  friend bool operator==(const ModelSupport&, const ModelSupport&) = default;
};

// One group of devices.
struct DeviceSupport {
  // Display text such as "M2, M3, M4".
  std::optional<std::string> chips = {};
  // Prefixes of the hardware model identifiers of the group.
  std::vector<std::string> identifiers = {};
  ModelSupport models = {};
};

class ModelSupportConfig {
 public:
  // With includeFallback, a table of a repository whose name the built-in table's name contains
  // is merged with the built-in groups.
  ModelSupportConfig(std::string repoName, std::string repoVersion,
                     std::vector<DeviceSupport> deviceSupports, bool includeFallback = true);

  const std::string& repoName() const { return repoName_; }
  const std::string& repoVersion() const { return repoVersion_; }
  const std::vector<DeviceSupport>& deviceSupports() const { return deviceSupports_; }
  // Replacing the groups keeps the derived fields as they were.
  void setDeviceSupports(std::vector<DeviceSupport> groups) { deviceSupports_ = std::move(groups); }
  // Every supported model of any group, in first-occurrence order.
  const std::vector<std::string>& knownModels() const { return knownModels_; }
  // The support for unknown devices: default "openai_whisper-base", every known model supported.
  const DeviceSupport& defaultSupport() const { return defaultSupport_; }

  // The group whose identifier is the longest prefix of `identifier` (earlier group on a tie),
  // or the default support.
  ModelSupport modelSupport(const std::string& identifier) const;

 private:
  void computeDisabledModels();
  static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                       const std::vector<DeviceSupport>& fallback);

  std::string repoName_;
  std::string repoVersion_;
  std::vector<DeviceSupport> deviceSupports_;
  std::vector<std::string> knownModels_;
  DeviceSupport defaultSupport_;
};

template <>
struct JSONCodec<ModelSupport> {
  static Json encode(const ModelSupport& support);
  // "disabled" is not read: it starts empty.
  static ModelSupport decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<DeviceSupport> {
  static Json encode(const DeviceSupport& group);
  static DeviceSupport decode(const Json& json, const std::string& path);
};

template <>
struct JSONCodec<ModelSupportConfig> {
  // "name", "version" and "device_support"; the derived fields are not written.
  static Json encode(const ModelSupportConfig& config);
  // Built as by the constructor with includeFallback.
  static ModelSupportConfig decode(const Json& json, const std::string& path);
};

}  // namespace telvari
