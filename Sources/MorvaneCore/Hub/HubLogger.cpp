/*
 * Error lines go to one process-wide sink, which setSink replaces under a mutex, or to standard
 * error while no sink is set.
 */
#include "MorvaneCore/Hub/HubLogger.h"

#include <iostream>
#include <mutex>

namespace morvane {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

HubLogger::Sink& currentSink() {
  static HubLogger::Sink sink;
  return sink;
}

}  // namespace

void HubLogger::setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  currentSink() = std::move(sink);
}

void HubLogger::error(const std::string& line) {
  Sink sink;
  {
    std::lock_guard lock(sinkMutex());
    // The copy runs outside the lock, so a sink that logs or calls setSink does not deadlock.
    sink = currentSink();
  }
  if (sink)
    sink(line);
  else
    std::cerr << line << std::endl;
}

}  // namespace morvane
