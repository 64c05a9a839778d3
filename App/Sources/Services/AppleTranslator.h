// Holds the translation session that is to be used, for as long as its serving task runs, and
// translates the pipeline's texts with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Translation/TranslationSession.h"

namespace quibrant {

// Thread-safe: serve() blocks a task of its own while translate() is called from the pipeline.
class AppleTranslator {
 public:
  AppleTranslator() = default;

  // Installs `session` (replacing any earlier one), calls `serving` (when given; under the
  // translator's lock, so it must not call back) once it is installed, and holds it until the
  // current task is cancelled; then removes it, unless a later serve() has installed its own, and
  // throws platform::CancellationError. Never returns normally.
  void serve(std::shared_ptr<platform::translation::TranslationSession> session,
             const std::function<void()>& serving = {});

  // Throws TranslationSessionError(sessionUnavailable) when no session is served; the session's
  // errors pass through unchanged.
  std::string translate(const std::string& text);

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::shared_ptr<platform::translation::TranslationSession> activeSession_;
  uint64_t activeSessionID_ = 0;  // 0: none
  uint64_t lastSessionID_ = 0;
};

}  // namespace quibrant
