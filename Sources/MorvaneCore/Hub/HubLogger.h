// The hub client's own log, apart from Logging (which starts silent): damaged cache files and
// unusable token files are reported here, one line each, whatever the log level.
#pragma once

#include <functional>
#include <string>

namespace morvane {

class HubLogger {
 public:
  using Sink = std::function<void(const std::string& line)>;

  HubLogger() = delete;

  // Where lines go from now on; an empty sink sends them to standard error, as at the start.
  static void setSink(Sink sink);
  static void error(const std::string& line);
};

}  // namespace morvane
