/*
 * Implements the cue formatting that result writers share. Every time is split from one rounded
 * millisecond count; SRT and WebVTT cues are both built on formatTime. Cue text is cleaned so that
 * no line break or control character inside a word or segment can split a cue. forEachCue walks
 * the segments and hands each cleaned cue to a writer's callback, and fileURLString gives the URL
 * that writers return.
 */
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
  // The bound keeps the cast to int64_t in range, and isfinite rejects NaN and infinity.
  if (!std::isfinite(milliseconds) || std::abs(milliseconds) > 9.0e15)
    throw std::invalid_argument("Cannot format the time " + fmt::format("{}", seconds));
  // Splitting works on the magnitude and the sign is prefixed afterwards, so -61.5 s gives 61500
  // ms, 0 h, 1 min, 1 s, 500 ms and prints "-01:01.500".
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

std::string ResultWriting::cueText(std::string_view text) {
  std::string lines, line;
  auto endLine = [&] {
    // A line of spaces is blank to many readers too.
    if (line.find_first_not_of(' ') != std::string::npos) {
      if (!lines.empty()) lines += '\n';
      lines += line;
    }
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Past the end, next is 0, which matches none of the tests below.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\n' || c == '\r') {
      // Consumes the LF of a CR LF pair so that the pair ends one line.
      if (c == '\r' && next == '\n') ++i;
      endLine();
    } else if (c == '\t') {
      line += ' ';
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      ++i;  // a C1 control character, U+0080 to U+009F
    } else if (c >= 0x20 && c != 0x7f) {
      line += char(c);
    }
  }
  endLine();
  return lines;
}

void ResultWriting::forEachCue(
    const TranscriptionResult& result,
    const std::function<void(float start, float end, const std::string& text)>& cue) {
  for (const auto& segment : result.segments()) {
    // An empty word list counts as none, so the segment still gives one cue.
    if (segment.words && !segment.words->empty()) {
      for (const auto& word : *segment.words) cue(word.start, word.end, cueText(word.word));
    } else {
      cue(segment.start, segment.end, cueText(segment.text));
    }
  }
}

// A relative path resolves against the current directory. lexically_normal drops "." and ".."
// parts without touching the file system.
std::string fileURLString(const std::string& path) {
  return "file://" + platform::net::percentEncodedPath(
                         std::filesystem::absolute(path).lexically_normal().string());
}

}  // namespace telvari
