#include "Platform/ML/Networks/CrossAttentionCache.h"

#include <algorithm>
#include <iterator>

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

// Every cache alive, for dropExpired().
std::mutex registryMutex;
std::vector<const CrossAttentionCache*>& registry() {
  static std::vector<const CrossAttentionCache*> caches;
  return caches;
}

}  // namespace

CrossAttentionCache::CrossAttentionCache(std::size_t capacity) : capacity_(capacity) {
  std::lock_guard lock(registryMutex);
  registry().push_back(this);
}

CrossAttentionCache::~CrossAttentionCache() {
  std::lock_guard lock(registryMutex);
  std::erase(registry(), this);
}

template <class Stale>
std::vector<std::shared_ptr<const CrossAttentionCache::Values>> CrossAttentionCache::removeLocked(
    Stale stale) const {
  std::vector<std::shared_ptr<const Values>> removed;
  std::erase_if(entries_, [&](Entry& e) {
    if (!stale(e)) return false;
    removed.push_back(std::move(e.values));
    return true;
  });
  return removed;
}

void CrossAttentionCache::dropExpired() {
  std::vector<std::shared_ptr<const Values>> removed;
  {
    std::lock_guard registryLock(registryMutex);
    for (const CrossAttentionCache* cache : registry()) {
      std::lock_guard lock(cache->mutex_);
      auto dropped = cache->removeLocked([](const Entry& e) { return e.array.expired(); });
      std::move(dropped.begin(), dropped.end(), std::back_inserter(removed));
    }
  }
}

std::shared_ptr<const CrossAttentionCache::Values> CrossAttentionCache::valuesFor(
    const std::shared_ptr<const MLMultiArray>& encoderOutput,
    const std::function<void(const MLMultiArray&, Values&)>& compute) const {
  const std::uint64_t identifier = encoderOutput->identifier();
  const std::uint64_t fingerprint = fingerprintOf(*encoderOutput);
  std::vector<std::shared_ptr<const Values>> stale;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->identifier == identifier && it->fingerprint == fingerprint && !it->array.expired()) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->values;
      }
    }
    // Gone arrays, and this array's values from before it was refilled: dropped before computing
    // anew, so that both are not held at once.
    stale = removeLocked(
        [&](const Entry& e) { return e.identifier == identifier || e.array.expired(); });
  }
  stale.clear();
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
