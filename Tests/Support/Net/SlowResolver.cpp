/*
 * Replaces getaddrinfo for the whole process, so look-ups of SlowResolver::kName block on one
 * shared State until a living SlowResolver releases them or is destroyed, and then answer
 * 127.0.0.1. All other names go straight to the next getaddrinfo in link order. The SlowResolver
 * object only flips flags in that State and waits on its condition variable, while the replacement
 * counts the waiting look-ups so a test can tell that one is held.
 */
#include "Support/Net/SlowResolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace testsupport {

namespace {

// `active` is true while a SlowResolver lives, `released` is set by release(), and `waiting`
// counts held look-ups; the one condition variable signals changes in both directions.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  bool active = false;
  bool released = false;
  int waiting = 0;
};

State& state() {
  static State* const instance = new State();  // outlives every resolver thread
  return *instance;
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

template <class Function>
Function next(const char* name) {
  // RTLD_NEXT finds the getaddrinfo after this one in search order, the system's; calling
  // getaddrinfo by name here would re-enter the replacement below.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// 127.0.0.1 with the service's port, made as the system's getaddrinfo would make it.
int loopbackAnswer(const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric = {};
  numeric.ai_family = AF_INET;
  // AI_NUMERICHOST keeps the look-up away from any name server; AI_NUMERICSERV makes a service
  // given by name, such as "http", fail instead of being looked up.
  numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  if (hints) {
    numeric.ai_socktype = hints->ai_socktype;
    numeric.ai_protocol = hints->ai_protocol;
  }
  return next<GetAddrInfo>("getaddrinfo")("127.0.0.1", service, &numeric, result);
}

}  // namespace

SlowResolver::SlowResolver() {
  std::lock_guard lock(state().mutex);
  state().active = true;
  // Cleared so that a release() made under an earlier resolver does not let this one's look-ups
  // through at once.
  state().released = false;
}

SlowResolver::~SlowResolver() {
  std::unique_lock lock(state().mutex);
  state().active = false;
  state().changed.notify_all();
  // Look-ups wake because `active` went false; the wait ends after 10 s even if some have not yet
  // returned.
  state().changed.wait_for(lock, std::chrono::seconds(10), [] { return state().waiting == 0; });
}

bool SlowResolver::awaitLookup(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state().mutex);
  return state().changed.wait_for(lock, timeout, [] { return state().waiting > 0; });
}

bool SlowResolver::holding() const {
  std::lock_guard lock(state().mutex);
  return state().waiting > 0;
}

void SlowResolver::release() {
  std::lock_guard lock(state().mutex);
  state().released = true;
  state().changed.notify_all();
}

}  // namespace testsupport

using testsupport::SlowResolver;

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  // Only an exact match is held; a null node (service-only look-up) always passes through.
  if (node && std::strcmp(node, SlowResolver::kName) == 0) {
    auto& held = testsupport::state();
    std::unique_lock lock(held.mutex);
    // Never asked of a real name server.
    if (!held.active) return EAI_NONAME;
    ++held.waiting;
    held.changed.notify_all();
    // Either wake-up, release or the resolver's end, leads to the same loopback answer.
    held.changed.wait(lock, [&] { return held.released || !held.active; });
    --held.waiting;
    held.changed.notify_all();
    lock.unlock();
    return testsupport::loopbackAnswer(service, hints, result);
  }
  return testsupport::next<testsupport::GetAddrInfo>("getaddrinfo")(node, service, hints, result);
}
