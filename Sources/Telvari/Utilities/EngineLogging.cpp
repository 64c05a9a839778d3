/*
 * Defines the logger and signposter accessors of the three categories through one macro and
 * implements the begin and end pair that SignpostInterval uses. Each accessor builds its object
 * lazily on first call. The signposter is built from its category's logger, so the logger always
 * exists first.
 */
#include "Telvari/Utilities/EngineLogging.h"

namespace telvari {

namespace {

constexpr const char* subsystem = "org.quibrant.telvari";

}  // namespace

#define TELVARI_LOG_CATEGORY(Name)                       \
  const LogCategory& Logging::Name::logger() {           \
    static const LogCategory category{subsystem, #Name}; \
    return category;                                     \
  }                                                      \
  const Signposter& Logging::Name::signposter() {        \
    static const Signposter signposter(logger());        \
    return signposter;                                   \
  }

TELVARI_LOG_CATEGORY(AudioEncoding)
TELVARI_LOG_CATEGORY(FeatureExtractor)
TELVARI_LOG_CATEGORY(TranscribeTask)

#undef TELVARI_LOG_CATEGORY

SignpostIntervalState Logging::beginSignpost(const std::string& name,
                                             const Signposter& signposter) {
  // The identifier is taken even when signposts are off, so the returned state is always usable by
  // endSignpost.
  const uint64_t identifier = signposter.makeSignpostID();
  if (signposter.isEnabled())
    signposter.emit(SignpostEvent::Kind::intervalBegin, identifier, name, "");
  return SignpostIntervalState(identifier);
}

void Logging::endSignpost(const std::string& name, const SignpostIntervalState& interval,
                          const Signposter& signposter) {
  // The interval is marked before the enabled check, so a repeated end is recorded even while
  // signposts are off.
  const bool alreadyEnded = interval.markEnded();
  if (!signposter.isEnabled()) return;
  signposter.emit(SignpostEvent::Kind::intervalEnd, interval.identifier(), name,
                  alreadyEnded ? "[Error] Interval already ended" : "");
}

}  // namespace telvari
