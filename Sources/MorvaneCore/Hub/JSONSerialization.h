// Parsing of JSON configuration files that keeps every U+FEFF inside strings.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "MorvaneCore/Hub/Config.h"

namespace morvane {

// The file is parsed exactly as written: a byte-order mark inside a string stays in the string, and
// one mark at the very start of the input is skipped. Both throw nlohmann::json::parse_error for
// input that is not JSON.
class JSONSerialization {
 public:
  static nlohmann::json bomPreservingJsonObject(std::string_view data);
  // The same document built straight into a Config, without an intermediate tree.
  static Config bomPreservingConfig(std::string_view data);
};

}  // namespace morvane
