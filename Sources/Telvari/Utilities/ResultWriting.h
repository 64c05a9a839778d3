// Writing a finished transcription to a file: the writer interface and the cue formatting that
// the subtitle writers share.
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace telvari {

class TranscriptionResult;

// The written file's URL ("file://" and its absolute, percent-encoded path), or the error that
// stopped it.
using WriteResult = std::variant<std::string, std::exception_ptr>;
using WriteOptions = std::map<std::string, std::any>;

class ResultWriting {
 public:
  virtual ~ResultWriting() = default;

  // The folder that receives the files.
  virtual std::string outputDir() const = 0;
  // Writes `result` to `file` (a base name without extension) in outputDir(); never throws.
  virtual WriteResult write(const TranscriptionResult& result, const std::string& file,
                            const std::optional<WriteOptions>& options = std::nullopt) = 0;

  // "HH:MM:SS<marker>mmm", or "MM:SS<marker>mmm" below an hour unless hours are forced; rounded
  // to the nearest millisecond. Throws std::invalid_argument for a time that is not finite or
  // too large to print.
  virtual std::string formatTime(float seconds, bool alwaysIncludeHours,
                                 const std::string& decimalMarker) const;
  // One SRT cue: number, "start --> end" with hours and ",", text, blank line.
  std::string formatSegment(int64_t index, float start, float end, const std::string& text) const;
  // One WebVTT cue: "start --> end" with ".", text, blank line.
  std::string formatTiming(float start, float end, const std::string& text) const;

 protected:
  // `text` as the lines of one cue, so that readers find no cue boundary inside it: line breaks
  // (LF, CR LF, CR) become LF, blank lines go, tabs become spaces, other control characters go.
  static std::string cueText(std::string_view text);
  // Calls `cue` with each subtitle cue in order, its text made cue lines: one per word of a
  // segment with word timings, else one for the segment.
  static void forEachCue(
      const TranscriptionResult& result,
      const std::function<void(float start, float end, const std::string& text)>& cue);
};

// "file://" followed by the absolute form of `path`, percent-encoded.
std::string fileURLString(const std::string& path);

}  // namespace telvari
