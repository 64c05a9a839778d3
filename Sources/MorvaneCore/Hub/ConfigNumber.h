// How a parsed JSON number becomes a Config.
#pragma once

#include <cstdint>

#include "MorvaneCore/Hub/Config.h"

namespace morvane {

class ConfigNumber {
 public:
  // `integer` within the signed 64-bit range, else the nearest float.
  static Config fromUnsigned(uint64_t number);
  // `integer` for whole numbers within the signed 64-bit range (never casting one beyond it),
  // else the nearest float (infinity beyond the float range).
  static Config fromDouble(double number);
};

}  // namespace morvane
