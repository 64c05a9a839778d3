/*
 * Splits long audio into pieces for separate transcription and moves each piece's results back
 * onto the whole recording's time line. chunkAll walks each seek clip from DecodingOptions,
 * cutting windows of at most maxChunkLength at a silence the detector finds.
 * updateSeekOffsetsForResults then takes the per-chunk outcomes, in the same order as the chunks,
 * and shifts each result's seek, segments and words by its chunk's offset.
 */
#include "Telvari/Core/Audio/AudioChunker.h"

#include <algorithm>
#include <cstdio>

#include "MorvaneCore/Logging.h"
#include "Platform/Concurrency/ErrorDescription.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

void shiftSegments(std::vector<TranscriptionSegment>& segments, int64_t seekOffset, float seconds) {
  for (auto& segment : segments) {
    segment.seek += seekOffset;
    segment.start += seconds;
    segment.end += seconds;
    if (!segment.words) continue;
    for (auto& word : *segment.words) {
      word.start += seconds;
      word.end += seconds;
    }
  }
}

void clampSegments(std::vector<TranscriptionSegment>& segments, float duration) {
  for (auto& segment : segments) {
    segment.start = std::min(segment.start, duration);
    segment.end = std::min(segment.end, duration);
    if (!segment.words) continue;
    for (auto& word : *segment.words) {
      word.start = std::min(word.start, duration);
      word.end = std::min(word.end, duration);
    }
  }
}

TranscriptionResults AudioChunking::updateSeekOffsetsForResults(
    const std::vector<TranscriptionResultsOutcome>& chunkedResults,
    const std::vector<AudioChunk>& audioChunks) const {
  if (chunkedResults.size() != audioChunks.size()) {
    throw WhisperError(WhisperError::Case::transcriptionFailed,
                       "The number of chunk results and audio chunks must be balanced.");
  }
  TranscriptionResults updated;
  for (size_t i = 0; i < chunkedResults.size(); ++i) {
    // A failed chunk is skipped, so the returned list can be shorter than the chunk list and no
    // longer lines up with it by index.
    if (const auto* error = std::get_if<std::exception_ptr>(&chunkedResults[i])) {
      morvane::Logging::debug("Error transcribing chunk " + std::to_string(i) + ": " +
                              platform::describe(*error));
      continue;
    }
    // The offset goes through seconds at 16 kHz and back: a chunk starting at sample 48000 gets
    // seekTime 3.0 and offsetFrames 48000.
    const float seekTime = static_cast<float>(audioChunks[i].seekOffsetIndex) / 16000.0f;
    const auto offsetFrames = static_cast<int64_t>(seekTime * 16000.0f);
    for (const auto& result : std::get<TranscriptionResults>(chunkedResults[i])) {
      if (!result) continue;
      auto segments = result->segments();
      shiftSegments(segments, offsetFrames, seekTime);
      result->setSeekTime(seekTime);
      result->setSegments(std::move(segments));
      updated.push_back(result);
    }
  }
  return updated;
}

VADAudioChunker::VADAudioChunker(int64_t windowPadding,
                                 std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding_(windowPadding), vad_(vad ? std::move(vad) : std::make_shared<EnergyVAD>()) {}

std::vector<AudioChunk> VADAudioChunker::chunkAll(
    std::span<const float> audioArray, int64_t maxChunkLength,
    const std::optional<DecodingOptions>& decodeOptions) const {
  const auto count = static_cast<int64_t>(audioArray.size());
  // Audio that fits one window, empty audio included, comes back as a single chunk at 0 without
  // consulting the detector.
  if (count <= maxChunkLength)
    return {AudioChunk{0, std::vector<float>(audioArray.begin(), audioArray.end())}};
  const DecodingOptions options = decodeOptions.value_or(DecodingOptions{});
  std::vector<AudioChunk> chunks;
  for (const auto& [clipStart, clipEnd] : options.prepareSeekClips(count)) {
    // Stopping windowPadding short of the clip end drops a tail shorter than that. With a clip
    // ending at 1,000,000 and padding 16000, a chunk ending at 990,000 ends the loop, and the last
    // 10,000 samples get no chunk.
    const int64_t limit = clipEnd - windowPadding_;
    int64_t start = clipStart;
    while (start < limit) {
      if (start >= count) {
        throw WhisperError(WhisperError::Case::audioProcessingFailed,
                           "startIndex is outside the buffer size");
      }
      const int64_t windowEnd = start + maxChunkLength;
      int64_t end = clipEnd;
      if (windowEnd < clipEnd) {
        const int64_t clippedEnd = std::min(windowEnd, count);
        const int64_t middle = start + (clippedEnd - start) / 2;
        auto flags =
            vad_->voiceActivity(audioArray.subspan(size_t(middle), size_t(clippedEnd - middle)));
        if (auto silence = vad_->findLongestSilence(flags)) {
          const auto [s, e] = *silence;
          // Cuts in the middle of the longest silence in the window's second half, converted from
          // detector frames to samples: silence frames 10 to 20 put the cut at middle + 15 frames.
          end = middle + (s + (e - s) / 2) * vad_->frameLengthSamples();
        } else {
          end = clippedEnd;
        }
      }
      // A clip ending beyond the samples is cut at their end; an empty step would never finish.
      end = std::min(end, count);
      if (start >= end) break;
      char line[96];
      std::snprintf(line, sizeof line, "Found chunk from %.2f to %.2f",
                    double(float(start) / 16000.0f), double(float(end) / 16000.0f));
      morvane::Logging::debug(std::string(line));
      chunks.push_back(
          {start, std::vector<float>(audioArray.begin() + start, audioArray.begin() + end)});
      start = end;
    }
  }
  return chunks;
}

}  // namespace telvari
