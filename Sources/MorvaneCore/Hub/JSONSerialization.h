// Parsing of JSON configuration files that keeps every U+FEFF inside strings.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "MorvaneCore/Hub/Config.h"
#include "Platform/Text/JsonDepth.h"

namespace morvane {

// The file is parsed exactly as written: a byte-order mark inside a string stays in the string, and
// one mark at the very start of the input is skipped. Both throw nlohmann::json::parse_error for
// input that is not JSON and nlohmann::json::out_of_range for a number beyond the double range or
// nesting deeper than maximumDepth.
class JSONSerialization {
 public:
  // Objects and arrays nested deeper than this are refused when building a Config.
  static constexpr std::size_t maximumDepth = platform::text::kMaximumJsonDepth;

  static nlohmann::json bomPreservingJsonObject(std::string_view data);
  // The same document built straight into a Config, without an intermediate tree; also throws
  // nlohmann::json::out_of_range for nesting deeper than maximumDepth.
  static Config bomPreservingConfig(std::string_view data);
};

}  // namespace morvane
