// The Whisper model size family.
#pragma once

#include <array>
#include <string_view>

namespace telvari {

enum class ModelVariant {
  tiny,
  tinyEn,
  base,
  baseEn,
  small,
  smallEn,
  medium,
  mediumEn,
  large,
  largev2,
  largev3
};

// Every variant, in declaration order.
const std::array<ModelVariant, 11>& allModelVariants();
// "tiny", "tiny.en", ..., "large-v3".
std::string_view description(ModelVariant variant);
// False exactly for the four English-only sizes.
bool isMultilingual(ModelVariant variant);

}  // namespace telvari
