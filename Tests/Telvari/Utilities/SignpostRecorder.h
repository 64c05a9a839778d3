// Collects the engine's signposts for the life of a test, one line per event.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Telvari/Utilities/Signposter.h"

namespace telvari {

// Lines read "begin <name> <category>" or "end <name> <category>", with the message after them.
class SignpostRecorder {
 public:
  SignpostRecorder() {
    Signposter::installSink([this](const SignpostEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  ~SignpostRecorder() { Signposter::installSink(nullptr); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      out.push_back(std::string(e.kind == SignpostEvent::Kind::intervalBegin ? "begin " : "end ") +
                    e.name + " " + e.log.category + (e.message.empty() ? "" : " " + e.message));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<SignpostEvent> events_;
};

}  // namespace telvari
