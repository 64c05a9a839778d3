// The engine's clock readings: wall-clock seconds since 2001-01-01 00:00:00 UTC, the reference
// date of the timing records' pipeline start and first-token time.
#pragma once

#include <string>

namespace telvari {

double absoluteTimeNow();
// The current date and time as the engine's log lines show it: "2024-01-31 13:45:00 +0000".
std::string currentDateText();

}  // namespace telvari
