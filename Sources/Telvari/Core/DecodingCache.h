// The text decoder's key, value and alignment arrays: one prediction's step entries, or a finished
// decoding's whole caches.
#pragma once

#include <memory>

#include "Platform/ML/MLMultiArray.h"

namespace telvari {

struct DecodingCache {
  std::shared_ptr<platform::ml::MLMultiArray> keyCache;
  std::shared_ptr<platform::ml::MLMultiArray> valueCache;
  std::shared_ptr<platform::ml::MLMultiArray> alignmentWeights;
};

}  // namespace telvari
