#include "Telvari/Utilities/WriteVTT.h"

#include <filesystem>

#include "Platform/Files/AtomicFile.h"
#include "Telvari/Core/TranscriptionResult.h"

namespace telvari {

// Escapes byte by byte, so "a<b & c" becomes "a&lt;b &amp; c"; every other byte, multibyte UTF-8
// included, passes through unchanged.
std::string WriteVTT::escapeCueText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

WriteResult WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                            const std::optional<WriteOptions>&) {
  try {
    // The header and its blank line must come before the first cue.
    std::string text = "WEBVTT\n\n";
    forEachCue(result, [&](float start, float end, const std::string& cueText) {
      text += formatTiming(start, end, escapeCueText(cueText));
    });
    const auto path = std::filesystem::path(outputDir_) / (file + ".vtt");
    platform::files::writeAtomically(path, text);
    return fileURLString(path.string());
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace telvari
