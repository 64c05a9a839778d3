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

void CrossAttentionCache::dropExpired() {
  std::vector<std::shared_ptr<Values>> released;  // freed once no lock is held
  {
    std::lock_guard registryLock(registryMutex);
    for (const CrossAttentionCache* cache : registry()) {
      std::lock_guard lock(cache->mutex_);
      cache->dropWhere([](const Entry& e) { return e.array.expired(); });
      released.push_back(std::move(cache->spare_));
    }
  }
}

std::shared_ptr<const CrossAttentionCache::Values> CrossAttentionCache::valuesFor(
    const std::shared_ptr<const MLMultiArray>& encoderOutput,
    const std::function<void(const MLMultiArray&, Values&)>& compute) const {
  const std::uint64_t identifier = encoderOutput->identifier();
  const std::uint64_t fingerprint = fingerprintOf(*encoderOutput);
  std::shared_ptr<Values> values;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->identifier == identifier && it->fingerprint == fingerprint && !it->array.expired()) {
        entries_.splice(entries_.begin(), entries_, it);
        return it->values;
      }
    }
    // Gone arrays, and this array's values from before it was refilled, are given up before
    // computing anew, so that both are not held at once; values no one holds are computed into.
    dropWhere([&](const Entry& e) { return e.identifier == identifier || e.array.expired(); });
    values = std::move(spare_);
  }
  if (!values) values = std::make_shared<Values>();
  compute(*encoderOutput, *values);
  std::lock_guard lock(mutex_);
  dropWhere([&](const Entry& e) { return e.identifier == identifier || e.array.expired(); });
  entries_.push_front({encoderOutput, identifier, fingerprint, values});
  if (entries_.size() > capacity_)
    dropWhere([&](const Entry& e) { return &e == &entries_.back(); });
  return values;
}

void CrossAttentionCache::dropWhere(const std::function<bool(const Entry&)>& drop) const {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!drop(*it)) {
      ++it;
      continue;
    }
    // Only the cache holds these values, and only under the lock: no one can still read them.
    if (!spare_ && it->values.use_count() == 1) spare_ = std::move(it->values);
    it = entries_.erase(it);
  }
}

}  // namespace platform::ml
