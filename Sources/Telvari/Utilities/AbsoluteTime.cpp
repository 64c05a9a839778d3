/*
 * Reads the system clock in two forms: as fractional seconds shifted from the Unix epoch to the
 * engine's reference date, and as a UTC text stamp.
 */
#include "Telvari/Utilities/AbsoluteTime.h"

#include <chrono>
#include <ctime>

namespace telvari {

double absoluteTimeNow() {
  constexpr double secondsFrom1970To2001 = 978307200.0;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(sinceEpoch).count() - secondsFrom1970To2001;
}

std::string currentDateText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The formatted text is 25 characters, well inside the 32-byte buffer. The "+0000" offset is
  // fixed because gmtime_r gives UTC.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

}  // namespace telvari
