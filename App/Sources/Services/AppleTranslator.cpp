/*
 * Lets a blocked serving task publish a session that translate() reads. The wait releases the
 * mutex, so translations run while serve() sleeps.
 */
#include "Services/AppleTranslator.h"

#include "Platform/Concurrency/Cancellation.h"
#include "Services/DebugLog.h"
#include "Services/TranslationSessionError.h"

namespace quibrant {

void AppleTranslator::serve(std::shared_ptr<platform::translation::TranslationSession> session,
                            const std::function<void()>& serving) {
  std::unique_lock lock(mutex_);
  const uint64_t id = ++lastSessionID_;
  activeSession_ = std::move(session);
  activeSessionID_ = id;
  if (serving) serving();
  // Sleeps until the serving task is cancelled; nothing else wakes it.
  changed_.wait(lock, platform::currentStopToken(), [] { return false; });
  // Ids keep a late-ending serve from removing a newer session: after serves with ids 1 and 2,
  // cancelling the first leaves the second's session installed.
  if (activeSessionID_ == id) {
    activeSession_.reset();
    activeSessionID_ = 0;
  }
  throw platform::CancellationError();
}

std::string AppleTranslator::translate(const std::string& text) {
  std::shared_ptr<platform::translation::TranslationSession> session;
  {
    std::lock_guard lock(mutex_);
    session = activeSession_;
  }
  if (!session) throw TranslationSessionError(TranslationSessionError::Case::sessionUnavailable);
  // Used outside the lock, so a slow translation never blocks serve().
  std::string translated = session->translate(text).targetText;
  DebugLog::log("translate: '" + text + "' -> '" + translated + "'");
  return translated;
}

}  // namespace quibrant
