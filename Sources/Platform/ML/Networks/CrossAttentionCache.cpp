#include "Platform/ML/Networks/CrossAttentionCache.h"

#include <algorithm>

#include "Platform/ML/Networks/NetworkFeatures.h"

namespace platform::ml {

namespace {

// A hash of about 4096 elements spread over the array.
std::uint64_t fingerprintOf(const MLMultiArray& array) {
  const std::uint16_t* bits = networks::halfBits(array);
  const std::int64_t count = array.count();
  const std::int64_t step = std::max<std::int64_t>(1, count / 4096);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::int64_t i = 0; i < count; i += step) hash = (hash ^ bits[i]) * 0x100000001b3ull;
  if (count > 0) hash = (hash ^ bits[count - 1]) * 0x100000001b3ull;
  return hash;
}

}  // namespace

std::shared_ptr<const CrossAttentionCache::Values> CrossAttentionCache::valuesFor(
    const std::shared_ptr<const MLMultiArray>& encoderOutput,
    const std::function<void(const MLMultiArray&, Values&)>& compute) const {
  const std::uint64_t identifier = encoderOutput->identifier();
  const std::uint64_t fingerprint = fingerprintOf(*encoderOutput);
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const Entry& e) { return e.array.expired(); });
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->identifier == identifier && it->fingerprint == fingerprint) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->values;
      }
    }
  }
  auto values = std::make_shared<Values>();
  compute(*encoderOutput, *values);
  std::lock_guard lock(mutex_);
  std::erase_if(entries_,
                [&](const Entry& e) { return e.identifier == identifier || e.array.expired(); });
  entries_.push_front({encoderOutput, identifier, fingerprint, values});
  if (entries_.size() > capacity_) entries_.pop_back();
  return values;
}

}  // namespace platform::ml
