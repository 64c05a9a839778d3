/*
 * Sets or unsets each listed environment variable on construction after saving its prior value.
 * The destructor restores every saved value and unsets those that were absent before.
 */
#include "Support/Process/ScopedEnvironment.h"

#include <cstdlib>

namespace testsupport {
namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(
    const std::map<std::string, std::optional<std::string>>& variables) {
  for (const auto& [name, value] : variables) {
    const char* old = std::getenv(name.c_str());
    // A null from getenv is saved as nullopt, so destruction unsets the variable again.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    assign(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) assign(name, value);
}

}  // namespace testsupport
