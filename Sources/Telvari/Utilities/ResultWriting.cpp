#include "Telvari/Utilities/ResultWriting.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Platform/Net/Url.h"
#include "Telvari/Core/TranscriptionResult.h"

namespace telvari {

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours,
                                      const std::string& decimalMarker) const {
  // Rounded once, before splitting, so 2.3 s (2.2999999 as a float) prints as 02.300.
  const double milliseconds = std::round(double(seconds) * 1000);
  if (!std::isfinite(milliseconds) || std::abs(milliseconds) > 9.0e15)
    throw std::invalid_argument("Cannot format the time " + fmt::format("{}", seconds));
  const auto total = static_cast<int64_t>(std::abs(milliseconds));
  const int64_t hours = total / 3600000;
  const int64_t minutes = total % 3600000 / 60000;
  const int64_t secs = total % 60000 / 1000;
  const int64_t millis = total % 1000;
  const std::string sign = milliseconds < 0 ? "-" : "";
  if (alwaysIncludeHours || hours > 0)
    return fmt::format("{}{:02d}:{:02d}:{:02d}{}{:03d}", sign, hours, minutes, secs, decimalMarker,
                       millis);
  return fmt::format("{}{:02d}:{:02d}{}{:03d}", sign, minutes, secs, decimalMarker, millis);
}

std::string ResultWriting::formatSegment(int64_t index, float start, float end,
                                         const std::string& text) const {
  return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " +
         formatTime(end, true, ",") + "\n" + text + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, const std::string& text) const {
  return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text +
         "\n\n";
}

void ResultWriting::forEachCue(
    const TranscriptionResult& result,
    const std::function<void(float start, float end, const std::string& text)>& cue) {
  for (const auto& segment : result.segments()) {
    if (segment.words && !segment.words->empty()) {
      for (const auto& word : *segment.words) cue(word.start, word.end, word.word);
    } else {
      cue(segment.start, segment.end, segment.text);
    }
  }
}

std::string fileURLString(const std::string& path) {
  return "file://" + platform::net::percentEncodedPath(
                         std::filesystem::absolute(path).lexically_normal().string());
}

}  // namespace telvari
