// The user-defaults store: typed values under string keys, kept across runs.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quibrant {

class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;

  // The value stored under `key` with the type it was stored with, or nothing.
  virtual std::optional<nlohmann::json> object(const std::string& key) const = 0;
  // Stores `value` under `key` and keeps it (written through at once).
  virtual void set(const std::string& key, const nlohmann::json& value) = 0;

  // The process-wide store of the user's settings (JsonDefaultsStore at its standard place).
  static std::shared_ptr<DefaultsStore> standard();
};

}  // namespace quibrant
