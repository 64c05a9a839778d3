// The one table from a compiled model's network kind to the network that runs it.
#include <string>
#include <vector>

#include "Platform/ML/MLModelError.h"
#include "Platform/ML/Network.h"
#include "Platform/ML/Networks/AudioEncoder.h"
#include "Platform/ML/Networks/MelSpectrogram.h"
#include "Platform/ML/Networks/TextDecoder.h"

namespace platform::ml {

std::span<const NetworkKind> networkKinds() {
  // One entry per kind: {"MelSpectrogram", ...}, {"AudioEncoder", ...}, {"TextDecoder", ...}.
  static const std::vector<NetworkKind> kinds = {
      {"MelSpectrogram", &MelSpectrogram::expectedDescription, &MelSpectrogram::make},
      {"AudioEncoder", &AudioEncoder::expectedDescription, &AudioEncoder::make},
      {"TextDecoder", &TextDecoder::expectedDescription, &TextDecoder::make},
  };
  return kinds;
}

const NetworkKind& findNetworkKind(std::span<const NetworkKind> kinds, std::string_view name) {
  for (const auto& kind : kinds) {
    if (kind.name == name) return kind;
  }
  throw MLModelError(MLModelError::Case::unknownNetwork,
                     "Unknown network kind \"" + std::string(name) + "\"");
}

}  // namespace platform::ml
