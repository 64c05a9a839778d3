/*
 * Keeps one process-wide sink behind a mutex, with an atomic flag mirroring whether it is set, so
 * isEnabled takes no lock. emit copies the sink under the lock and calls it outside, so the lock
 * is not held while the sink runs.
 */
#include "Telvari/Utilities/Signposter.h"

#include <mutex>

namespace telvari {

namespace {

struct SinkSlot {
  std::mutex mutex;
  Signposter::Sink sink;
  std::atomic<bool> enabled{false};
};

SinkSlot& sinkSlot() {
  static SinkSlot* slot = new SinkSlot;  // never destroyed: signposts may end during exit
  return *slot;
}

}  // namespace

void Signposter::installSink(Sink sink) {
  auto& slot = sinkSlot();
  std::lock_guard lock(slot.mutex);
  slot.enabled = static_cast<bool>(sink);
  slot.sink = std::move(sink);
}

bool Signposter::isEnabled() const {
  return sinkSlot().enabled.load(std::memory_order_relaxed);
}

uint64_t Signposter::makeSignpostID() const {
  // Starts at 1. Relaxed order suffices because only uniqueness is needed.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

void Signposter::emit(SignpostEvent::Kind kind, uint64_t identifier, const std::string& name,
                      const std::string& message) const {
  Sink sink;
  {
    auto& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    sink = slot.sink;
  }
  if (sink) sink(SignpostEvent{kind, log_, identifier, name, message});
}

}  // namespace telvari
