// A defaults store kept as one JSON object in a file, by default
// $XDG_CONFIG_HOME/Quibrant/defaults.json (XDG_CONFIG_HOME defaults to ~/.config).
#pragma once

#include <filesystem>
#include <mutex>

#include "Services/DefaultsStore.h"

namespace quibrant {

// Reads the file once, at construction; every set() writes the whole object to a temporary file
// beside it and renames it into place. A missing or unreadable file reads as an empty store, and so
// does (with a line in the debug log) one that is damaged, larger than 1 MB or not a regular file;
// the first write replaces it. A write that fails keeps the value in memory and loses only its
// persistence.
class JsonDefaultsStore : public DefaultsStore {
 public:
  explicit JsonDefaultsStore(std::filesystem::path file);

  // $XDG_CONFIG_HOME/Quibrant/defaults.json, or ~/.config/Quibrant/defaults.json.
  static std::filesystem::path standardPath();

  std::optional<nlohmann::json> object(const std::string& key) const override;
  void set(const std::string& key, const nlohmann::json& value) override;

 private:
  void write() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
};

}  // namespace quibrant
