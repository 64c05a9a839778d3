// The engine's log categories and performance signposts on top of the shared logger.
#pragma once

#include <string>

#include "MorvaneCore/Logging.h"
#include "Telvari/Utilities/Signposter.h"

namespace telvari {

// The shared logger with the engine's additions; never instantiated.
class Logging : public morvane::Logging {
 public:
  Logging() = delete;

  struct AudioEncoding {
    static const LogCategory& logger();
    static const Signposter& signposter();
  };
  struct FeatureExtractor {
    static const LogCategory& logger();
    static const Signposter& signposter();
  };
  struct TranscribeTask {
    static const LogCategory& logger();
    static const Signposter& signposter();
  };

  // Opens an interval named `name`; the state is open even when signposts are off.
  static SignpostIntervalState beginSignpost(const std::string& name, const Signposter& signposter);
  // Closes it; a second end of the same interval is emitted with "[Error] Interval already ended".
  static void endSignpost(const std::string& name, const SignpostIntervalState& interval,
                          const Signposter& signposter);
};

// A named signpost interval that ends when it goes out of scope, on every way out.
class SignpostInterval {
 public:
  SignpostInterval(const std::string& name, const Signposter& signposter)
      : name_(name), signposter_(signposter), state_(Logging::beginSignpost(name, signposter)) {}
  ~SignpostInterval() { Logging::endSignpost(name_, state_, signposter_); }
  SignpostInterval(const SignpostInterval&) = delete;
  SignpostInterval& operator=(const SignpostInterval&) = delete;

 private:
  std::string name_;
  const Signposter& signposter_;
  SignpostIntervalState state_;
};

}  // namespace telvari
