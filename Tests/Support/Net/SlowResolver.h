// A name server that takes its time, for tests of what a request does while its host name is
// still being looked up. Linking it replaces getaddrinfo for the whole test binary, the look-ups
// of libcurl's resolver threads included.
#pragma once

#include <chrono>

namespace testsupport {

class SlowResolver {
 public:
  static constexpr const char* kName = "slow-name.test";

  // While it lives, a look-up of kName waits until release() (or the resolver's end), then
  // answers 127.0.0.1; every other name goes to the system's resolver.
  SlowResolver();
  // Releases the waiting look-ups and waits, at most 10 s, for them to return.
  ~SlowResolver();
  SlowResolver(const SlowResolver&) = delete;
  SlowResolver& operator=(const SlowResolver&) = delete;

  // Waits at most `timeout` for a look-up of kName to be waiting.
  bool awaitLookup(std::chrono::milliseconds timeout) const;
  // Whether a look-up of kName is waiting now.
  bool holding() const;
  void release();
};

}  // namespace testsupport
