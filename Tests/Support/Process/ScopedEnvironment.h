// Environment variables changed for a scope and restored after it. Only for code that runs while
// no other thread reads the environment.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnvironment {
 public:
  // Sets each variable to its value; an absent value unsets it.
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& variables);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport
