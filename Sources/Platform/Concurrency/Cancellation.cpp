/*
 * Keeps one stop token per thread. CancellationScope swaps a task's token in and restores the
 * previous one when it goes, so scopes nest and the query functions always read the innermost.
 */
#include "Platform/Concurrency/Cancellation.h"

#include <utility>

namespace platform {
namespace {
// Default-constructed, so a thread outside any scope holds a token that can never stop.
thread_local std::stop_token tCurrentToken;
}

std::stop_token currentStopToken() {
  return tCurrentToken;
}

bool isCancelled() {
  return tCurrentToken.stop_requested();
}

void checkCancellation() {
  if (isCancelled()) throw CancellationError();
}

CancellationScope::CancellationScope(std::stop_token token)
    : previous_(std::exchange(tCurrentToken, std::move(token))) {}

CancellationScope::~CancellationScope() {
  tCurrentToken = std::move(previous_);
}

}  // namespace platform
