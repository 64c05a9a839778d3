/*
 * Builds the SRT text cue by cue from forEachCue, numbering from 1, then writes it atomically.
 * Every exception is returned as the error rather than thrown.
 */
#include "Telvari/Utilities/WriteSRT.h"

#include <filesystem>

#include "Platform/Files/AtomicFile.h"
#include "Telvari/Core/TranscriptionResult.h"

namespace telvari {

std::string WriteSRT::escapeCueText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Checks the text escaped so far, so "-->" becomes "-- >" and "--->" becomes "--- >".
    if (c == '>' && escaped.ends_with("--")) escaped += ' ';
    escaped += c;
  }
  return escaped;
}

WriteResult WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                            const std::optional<WriteOptions>&) {
  try {
    std::string text;
    int64_t index = 1;
    forEachCue(result, [&](float start, float end, const std::string& cueText) {
      text += formatSegment(index++, start, end, escapeCueText(cueText));
    });
    const auto path = std::filesystem::path(outputDir_) / (file + ".srt");
    platform::files::writeAtomically(path, text);
    return fileURLString(path.string());
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace telvari
