// Queries about the machine's concurrency.
#pragma once

namespace morvane {

class ConcurrencyUtilities {
 public:
  // Processor cores currently online.
  static int activeProcessorCount();
};

}  // namespace morvane
