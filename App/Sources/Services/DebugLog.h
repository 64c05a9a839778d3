// The application's always-on trace: one line per message appended to a plain text file,
// "/tmp/quib.log" unless QUIBRANT_DEBUG_LOG names another (read once, at the first message); while
// that file is another user's, $XDG_STATE_HOME/Quibrant/quib.log (~/.local/state/Quibrant).
#pragma once

#include <string>

namespace quibrant {

class DebugLog {
 public:
  DebugLog() = delete;

  // Queues "[<seconds since 1970, %.3f>] <message>\n" for the writer thread and returns at once;
  // never throws, never blocks on the file. Lines keep the order in which they were queued; a
  // line that cannot be written is dropped without a report.
  static void log(std::string message);
};

}  // namespace quibrant
