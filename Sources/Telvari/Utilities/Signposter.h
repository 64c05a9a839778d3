// Named intervals of work for performance tools. Nothing is emitted, and nearly nothing is
// spent, while no sink is installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace telvari {

// A log subsystem and category, the identity of a signposter's log.
struct LogCategory {
  std::string subsystem;
  std::string category;
};

struct SignpostEvent {
  enum class Kind { intervalBegin, intervalEnd };
  Kind kind;
  LogCategory log;
  uint64_t identifier;
  std::string name;
  std::string message;
};

// One open or ended interval; copies share the ended mark.
class SignpostIntervalState {
 public:
  explicit SignpostIntervalState(uint64_t identifier)
      : identifier_(identifier), ended_(std::make_shared<std::atomic<bool>>(false)) {}

  uint64_t identifier() const { return identifier_; }
  bool isOpen() const { return !ended_->load(); }
  // Marks the interval ended; true when it already was.
  bool markEnded() const { return ended_->exchange(true); }

 private:
  uint64_t identifier_;
  std::shared_ptr<std::atomic<bool>> ended_;
};

class Signposter {
 public:
  using Sink = std::function<void(const SignpostEvent&)>;

  explicit Signposter(LogCategory log) : log_(std::move(log)) {}

  // Installs the process-wide receiver of signposts; an empty sink turns signposts off.
  static void installSink(Sink sink);

  const LogCategory& log() const { return log_; }
  bool isEnabled() const;
  // A new identifier, unique in the process.
  uint64_t makeSignpostID() const;
  void emit(SignpostEvent::Kind kind, uint64_t identifier, const std::string& name,
            const std::string& message) const;

 private:
  LogCategory log_;
};

}  // namespace telvari
