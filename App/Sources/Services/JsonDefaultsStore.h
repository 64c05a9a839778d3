// A defaults store kept as one JSON object in a file, by default
// $XDG_CONFIG_HOME/Quibrant/defaults.json (XDG_CONFIG_HOME defaults to ~/.config).
#pragma once

#include <filesystem>
#include <mutex>

#include "Services/DefaultsStore.h"

namespace quibrant {

// Reads the file once, at construction; every set() writes the whole object, for the user alone
// (0600, its folder made 0700), to a temporary file beside it and renames it into place, so that a
// link at the path is replaced rather than written through. Bytes that are not UTF-8 read as
// U+FFFD. A missing file reads as an empty store, and so does (with a line in the debug log) one
// that is damaged, larger than 1 MB, unreadable or not a regular file; the first write replaces
// it, after renaming a regular one aside ("defaults.json.unreadable-<date>-<time>", named in the
// debug log). A write that fails keeps the value in memory and loses only its persistence.
class JsonDefaultsStore : public DefaultsStore {
 public:
  explicit JsonDefaultsStore(std::filesystem::path file);

  // $XDG_CONFIG_HOME/Quibrant/defaults.json, or ~/.config/Quibrant/defaults.json.
  static std::filesystem::path standardPath();

  std::optional<nlohmann::json> object(const std::string& key) const override;
  void set(const std::string& key, const nlohmann::json& value) override;

 private:
  void write();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
  bool keepsFileAside_ = false;  // the file at the path holds what could not be read
};

}  // namespace quibrant
