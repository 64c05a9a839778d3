/*
 * Turns audio files into 16 kHz mono buffers or sample vectors, mixes channels and derives
 * voice-activity flags. loadAudio(path) checks the path, opens the file and hands it to
 * loadAudio(file), which validates the format, maps seconds to frames and sets the read position.
 * It then reads directly, or calls resampleAudio(file), which reads blocks, mixes each with
 * convertToMono and converts it through resampleAudio(buffer) and resampleBuffer.
 * loadAudioAsFloatArray drives loadAudio window by window; the multi-path loadAudio runs it once
 * per path in a task group. The only state passed between steps is the open file's read position.
 */
#include "Telvari/Core/Audio/AudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <new>

#include "MorvaneCore/Logging.h"
#include "MorvaneCore/NumberText.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Concurrency/TaskGroup.h"
#include "Telvari/Core/Audio/PCMBufferExtensions.h"
#include "Telvari/Core/Audio/VoiceActivityDetector.h"
#include "Telvari/Utilities/Constants.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using morvane::Logging;
using morvane::NumberText;
using platform::audio::AudioConverter;
using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;

namespace {

// The rate every load path produces; loadAudio compares the file's rate to it exactly to choose
// the direct read.
constexpr double kSampleRate = 16000;
// Each window that loadAudioAsFloatArray buffers at once: 600 s at 16 kHz is 9,600,000 frames.
constexpr double kLoadWindowSeconds = 600;

// Used for the progress lines in resampleAudio; for example, 12.3456 becomes "12.35".
std::string twoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Wraps a message in the loadAudioFailed case, which the throwing checks and reads below use.
WhisperError loadFailed(const std::string& message) {
  return WhisperError(WhisperError::Case::loadAudioFailed, message);
}

// Checked before opening, so a missing path fails with a WhisperError rather than whatever the
// AudioFile constructor raises.
void requireFile(const std::string& path) {
  if (!std::filesystem::exists(path)) throw loadFailed("Resource path does not exist " + path);
}

// Frame counts are cast to uint32_t below for buffer capacities and read counts. A negative length
// from the file is rejected as well.
void requireFits32Bits(int64_t frames) {
  if (frames < 0 || frames > std::numeric_limits<uint32_t>::max()) {
    throw loadFailed("Audio file is too long: " + std::to_string(frames) + " frames");
  }
}

// Below this no speech can be told apart, and resampling a few bytes of such a file to 16 kHz would
// make gigabytes.
constexpr double kMinimumSampleRate = 1000;

// The file's rate must be usable, and its frames resampled to 16 kHz must fit a buffer.
void requireUsableFormat(double rate, int64_t frames) {
  // NaN and infinity fail isfinite. A file at 800 Hz is rejected, while one at 8000 Hz passes.
  if (!std::isfinite(rate) || rate < kMinimumSampleRate) {
    throw loadFailed("Unusable sample rate: " + NumberText::describe(rate) + " Hz");
  }
  requireFits32Bits(frames);
  // Example: an 8 kHz file of 3,000,000,000 frames passes the 32-bit check but would need
  // 6,000,000,000 output frames, so it is rejected.
  const double outputFrames = double(frames) / rate * kSampleRate;
  if (outputFrames > double(std::numeric_limits<uint32_t>::max())) {
    throw loadFailed("Audio file is too long: " + NumberText::describe(double(frames) / rate) +
                     " s");
  }
}

// The frame at `seconds`, within 0 ... length (times beyond the file, or not finite, included).
int64_t frameAt(double seconds, double rate, int64_t length) {
  // Example: 1.5 s at 44100 Hz is frame 66150. The !(frame > 0) form sends negative values and NaN
  // to 0, and anything at or past the end, including infinity, maps to length.
  const double frame = seconds * rate;
  if (!(frame > 0)) return 0;
  return frame >= double(length) ? length : static_cast<int64_t>(frame);
}

// Builds the debug line that loadAudio logs for both the source and the result; the duration is
// frames / rate.
std::string details(const char* what, double rate, uint32_t channels, int64_t frames) {
  return std::string(what) + " details - Sample Rate: " + NumberText::describe(rate) +
         " Hz, Channel Count: " + std::to_string(channels) +
         ", Frame Length: " + std::to_string(frames) +
         ", Duration: " + NumberText::describe(double(frames) / rate) + "s";
}

}  // namespace

// Exceptions from the AudioFile constructor pass through unchanged; only the missing-path case
// becomes a WhisperError.
PCMBufferPtr AudioProcessor::loadAudio(const std::string& path, const ChannelMode& channelMode,
                                       std::optional<double> startTime,
                                       std::optional<double> endTime,
                                       std::optional<uint32_t> maxReadFrameSize) {
  requireFile(path);
  AudioFile file(path);
  return loadAudio(file, channelMode, startTime, endTime, maxReadFrameSize);
}

PCMBufferPtr AudioProcessor::loadAudio(AudioFile& file, const ChannelMode& channelMode,
                                       std::optional<double> startTime,
                                       std::optional<double> endTime,
                                       std::optional<uint32_t> maxReadFrameSize) {
  const double rate = file.fileFormat().sampleRate;
  const uint32_t channels = file.fileFormat().channelCount;
  const int64_t length = file.length();
  // Must run before frameAt and the cast below, which rely on a finite rate and a length that fits
  // 32 bits.
  requireUsableFormat(rate, length);
  // A range outside the file reads nothing rather than failing.
  const int64_t startFrame = frameAt(startTime.value_or(0), rate, length);
  // Without endTime the range runs to the end of the file.
  const int64_t endFrame = endTime ? frameAt(*endTime, rate, length) : length;
  // An end before the start gives 0 frames rather than a negative count; for example, start 10 s
  // and end 5 s read nothing. The difference fits uint32_t because the length was already checked.
  auto frameCount = static_cast<uint32_t>(std::max<int64_t>(0, endFrame - startFrame));
  // Both branches read from here. The resampling path takes its start from framePosition, so this
  // must come first.
  file.setFramePosition(startFrame);

  PCMBufferPtr buffer;
  // Only a file already at exactly 16000 Hz with one channel is read as it is; channelMode and
  // maxReadFrameSize are not used then.
  if (rate == kSampleRate && channels == 1) {
    try {
      // The buffer uses the file's processing format and is sized for the whole range; an
      // allocation failure becomes a load error.
      buffer = std::make_shared<PCMBuffer>(file.processingFormat(), frameCount);
    } catch (const std::bad_alloc&) {
      throw loadFailed("Unable to create audio buffer");
    }
    try {
      file.read(*buffer, frameCount);
    } catch (const std::exception& error) {
      throw loadFailed(std::string("Failed to read audio file: ") + error.what());
    }
  } else {
    // frameCount bounds the reads at endFrame. Blocks default to
    // Constants::defaultAudioReadFrameSize frames.
    buffer = resampleAudio(file, kSampleRate, 1, channelMode, frameCount,
                           maxReadFrameSize.value_or(Constants::defaultAudioReadFrameSize));
    if (!buffer) throw loadFailed("Failed to process audio buffer");
  }
  Logging::debug(details("Audio source", rate, channels, length));
  Logging::debug(details("Audio buffer", buffer->format().sampleRate, buffer->format().channelCount,
                         buffer->frameLength()));
  Logging::logCurrentMemoryUsage("After loadAudio function");
  return buffer;
}

// Reads the whole range window by window through one open file, so only one window's buffer exists
// at a time besides the growing result.
std::vector<float> AudioProcessor::loadAudioAsFloatArray(const std::string& path,
                                                         const ChannelMode& channelMode,
                                                         std::optional<double> startTime,
                                                         std::optional<double> endTime) {
  requireFile(path);
  AudioFile file(path);
  requireUsableFormat(file.fileFormat().sampleRate, file.length());
  // The duration in seconds; requireUsableFormat above guarantees a finite rate of at least 1000
  // Hz to divide by.
  const double duration = double(file.length()) / file.fileFormat().sampleRate;
  double start = startTime.value_or(0);
  // An endTime past the file is cut to its duration. A start at or past the end skips the loop and
  // returns an empty vector.
  const double end = std::min(duration, endTime.value_or(duration));
  std::vector<float> samples;
  while (start < end) {
    // Example: a 1500 s file is read as 0–600, 600–1200 and 1200–1500 s.
    double windowEnd = std::min(start + kLoadWindowSeconds, end);
    PCMBufferPtr window = loadAudio(file, channelMode, start, windowEnd);
    // The window is mono, so channel 0 holds all of it; the zeroing inside convertBufferToArray
    // only touches this discarded buffer.
    auto part = convertBufferToArray(*window, 1024);
    samples.insert(samples.end(), part.begin(), part.end());
    // Both sides of a boundary pass the same seconds value to frameAt, so one window's end frame
    // is the next window's start frame.
    start = windowEnd;
  }
  return samples;
}

// Each task writes only its own pre-sized slot, so no lock guards results.
std::vector<AudioLoadResult> AudioProcessor::loadAudio(const std::vector<std::string>& paths,
                                                       const ChannelMode& channelMode) {
  std::vector<AudioLoadResult> results(paths.size());
  platform::TaskGroup group;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Captures by reference are valid because waitForAll returns before any of them goes out of
    // scope.
    group.addTask([&, i] {
      try {
        // A start of 0 and no end load the whole file.
        results[i] = loadAudioAsFloatArray(paths[i], channelMode, 0.0);
      } catch (...) {
        // Any exception, including an AudioError from opening the file, is stored in that path's
        // slot instead of leaving the task.
        results[i] = std::current_exception();
      }
    });
  }
  group.waitForAll();
  return results;
}

// Reads from the file's current position. A frameCount larger than what remains stops at the
// file's end.
PCMBufferPtr AudioProcessor::resampleAudio(AudioFile& file, double sampleRate,
                                           uint32_t channelCount, const ChannelMode& channelMode,
                                           std::optional<uint32_t> frameCount,
                                           uint32_t maxReadFrameSize) {
  const double inputRate = file.fileFormat().sampleRate;
  const int64_t position = file.framePosition();
  const int64_t total = frameCount ? int64_t(*frameCount) : file.length();
  const int64_t endPosition = std::min(file.length(), position + total);
  const AudioFormat outputFormat{sampleRate, channelCount};
  // A zero block size would read 0 frames forever, so it is rejected here.
  if (!outputFormat.isValid() || maxReadFrameSize == 0) {
    Logging::error("Failed to create output audio format");
    return nullptr;
  }
  Logging::debug("Resampling " + twoDecimals(double(total) / inputRate) + " seconds of audio");
  // In 64 bits: a low input rate multiplies the frame count.
  const double outputFrames = double(total) / inputRate * sampleRate;
  // The !(...) form also rejects NaN and infinity, which an input rate of 0 produces.
  if (!(outputFrames >= 0 && outputFrames <= double(std::numeric_limits<uint32_t>::max()))) {
    Logging::error("Resampled audio would not fit a buffer");
    return nullptr;
  }
  // The capacity comes from the whole-range estimate; the converted chunks are appended into it in
  // order.
  auto output = std::make_shared<PCMBuffer>(outputFormat, static_cast<uint32_t>(outputFrames));
  // Reused for every block, in the file's own format.
  auto readBuffer = std::make_shared<PCMBuffer>(file.processingFormat(), maxReadFrameSize);

  while (file.framePosition() < endPosition) {
    const int64_t current = file.framePosition();
    // The last block is shorter; for example, 1000 frames left with a 4096-frame maximum reads
    // 1000.
    auto block = static_cast<uint32_t>(std::min<int64_t>(maxReadFrameSize, endPosition - current));
    Logging::debug("Resampling " + twoDecimals(double(current) / inputRate) + "s - " +
                   twoDecimals(double(current + block) / inputRate) + "s");
    try {
      file.read(*readBuffer, block);
    } catch (const std::exception& error) {
      Logging::error(std::string("Error reading audio file: ") + error.what());
      return nullptr;
    }
    // A file that ends early (its count was taken when it opened) must not spin here.
    if (readBuffer->frameLength() == 0) break;
    // Mixing before conversion means the converter sees one channel. A mono file's block comes
    // back as readBuffer itself.
    PCMBufferPtr mono = convertToMono(readBuffer, channelMode);
    if (!mono) {
      Logging::error("Failed to process audio channels");
      return nullptr;
    }
    // Each block gets a fresh converter through the buffer overload, so no converter state carries
    // between blocks.
    PCMBufferPtr converted =
        resampleAudio(mono, outputFormat.sampleRate, outputFormat.channelCount);
    if (!converted) {
      Logging::error("Failed to resample audio chunk");
      return nullptr;
    }
    if (!appendContents(*output, *converted, 0, converted->frameLength())) {
      Logging::error("Failed to append audio chunk");
      return nullptr;
    }
  }
  return output;
}

// Builds a converter from the buffer's format to the target and runs one conversion. Converter and
// conversion errors become null with an error line.
PCMBufferPtr AudioProcessor::resampleAudio(const PCMBufferPtr& buffer, double sampleRate,
                                           uint32_t channelCount) {
  const AudioFormat outputFormat{sampleRate, channelCount};
  if (!outputFormat.isValid()) {
    Logging::error("Failed to create output audio format");
    return nullptr;
  }
  std::unique_ptr<AudioConverter> converter;
  try {
    converter = std::make_unique<AudioConverter>(buffer->format(), outputFormat);
  } catch (const platform::audio::AudioError&) {
    Logging::error("Failed to create audio converter");
    return nullptr;
  }
  try {
    return resampleBuffer(buffer, *converter);
  } catch (const WhisperError& error) {
    Logging::error("Failed to resample buffer: " + error.message());
    return nullptr;
  }
}

PCMBufferPtr AudioProcessor::resampleBuffer(const PCMBufferPtr& buffer, AudioConverter& converter) {
  // Capacity = output rate × frames / input rate. Example: 4096 frames from 44100 to 16000 Hz
  // gives 1486.08, rounded to 1486.
  double capacity = converter.outputFormat().sampleRate * double(buffer->frameLength()) /
                    converter.inputFormat().sampleRate;
  if (capacity != std::trunc(capacity)) {
    // Only fractional results are rounded, with a floor of 1 so that, say, 0.3 becomes 1; an empty
    // buffer keeps a capacity of 0.
    double rounded = std::max(1.0, std::nearbyint(capacity));
    Logging::debug("Rounding buffer frame capacity from " + NumberText::describe(capacity) +
                   " to " + NumberText::describe(rounded) + " to better fit new sample rate");
    capacity = rounded;
  }
  // The !(<=) form catches NaN as well as too-large values.
  if (!(capacity <= double(std::numeric_limits<uint32_t>::max()))) {
    throw WhisperError(
        WhisperError::Case::audioProcessingFailed,
        "Converted buffer would not fit: " + NumberText::describe(capacity) + " frames");
  }
  PCMBufferPtr output;
  try {
    output = std::make_shared<PCMBuffer>(converter.outputFormat(), static_cast<uint32_t>(capacity));
  } catch (const std::bad_alloc&) {
    throw WhisperError(WhisperError::Case::audioProcessingFailed,
                       "Failed to create converted buffer");
  }
  // Each call hands the buffer over once and then ends the stream, so the converter drains its
  // tail instead of receiving the same samples again.
  bool handedOver = false;
  auto provider = [&]() -> AudioConverter::Input {
    // An empty buffer ends the stream at once, so nothing is handed over.
    if (handedOver || buffer->frameLength() == 0) return {AudioConverter::InputStatus::endOfStream};
    handedOver = true;
    return {AudioConverter::InputStatus::haveData, buffer.get()};
  };
  try {
    converter.convert(*output, provider);
  } catch (const platform::audio::AudioError& error) {
    throw WhisperError(WhisperError::Case::audioProcessingFailed,
                       std::string("Error converting audio: ") + error.what());
  }
  return output;
}

// The mono buffer has the input's capacity and rate, and its length is set to the input's frame
// length before the samples are written.
PCMBufferPtr AudioProcessor::convertToMono(const PCMBufferPtr& buffer, const ChannelMode& mode) {
  const uint32_t channels = buffer->format().channelCount;
  if (channels < 2) return buffer;
  const uint32_t frames = buffer->frameLength();
  auto mono = std::make_shared<PCMBuffer>(AudioFormat{buffer->format().sampleRate, 1},
                                          buffer->frameCapacity());
  mono->setFrameLength(frames);
  float* out = mono->channelData(0);
  // Indices are compared as int64_t, so negative ones from the mode are rejected as well.
  auto inRange = [channels](int64_t index) { return index >= 0 && index < int64_t(channels); };

  if (mode.kind == ChannelMode::Kind::specificChannel) {
    // An out-of-range specific channel falls back to channel 0, copied without scaling.
    const float* in = buffer->channelData(inRange(mode.channel) ? uint32_t(mode.channel) : 0);
    std::copy_n(in, frames, out);
    return mono;
  }
  std::vector<uint32_t> chosen;
  if (mode.channels && !mode.channels->empty()) {
    // Out-of-range indices are dropped silently. A repeated index is summed once per repetition.
    for (int64_t index : *mode.channels) {
      if (inRange(index)) chosen.push_back(uint32_t(index));
    }
    if (chosen.empty()) {
      std::copy_n(buffer->channelData(0), frames, out);
      Logging::debug("No valid channel indices provided, defaulting to first channel");
      return mono;
    }
  } else {
    // With no list given, every channel is mixed.
    for (uint32_t c = 0; c < channels; ++c) chosen.push_back(c);
  }
  // The largest absolute sample among a channel's frames.
  auto peakOf = [frames](const float* samples) {
    float peak = 0;
    for (uint32_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
  };
  float peak = 0;
  // Sums the chosen channels while tracking the loudest single channel's peak.
  for (uint32_t c : chosen) {
    const float* in = buffer->channelData(c);
    peak = std::max(peak, peakOf(in));
    for (uint32_t i = 0; i < frames; ++i) out[i] += in[i];
  }
  // Scales the sum so its peak equals the loudest chosen channel's peak. Example: two in-phase
  // channels peaking at 0.5 sum to 1.0, scale 0.5, and come out peaking at 0.5. The 0.0001 floor
  // keeps a silent sum from dividing by zero.
  float sumPeak = peakOf(out);
  float divisor = sumPeak <= 0.0001f ? 0.0001f : sumPeak;
  float scale = peak / divisor;
  for (uint32_t i = 0; i < frames; ++i) out[i] *= scale;
  return mono;
}

// Only channel 0 is read, whatever the channel count. Each copied chunk is zeroed in the source
// buffer.
std::vector<float> AudioProcessor::convertBufferToArray(PCMBuffer& buffer, int64_t chunkSize) {
  const int64_t frames = buffer.frameLength();
  std::vector<float> samples;
  samples.reserve(static_cast<size_t>(frames));
  float* data = buffer.channelData(0);
  const int64_t step = std::max<int64_t>(chunkSize, 1);  // a non-positive size would never advance
  for (int64_t offset = 0; offset < frames; offset += step) {
    int64_t count = std::min(step, frames - offset);
    samples.insert(samples.end(), data + offset, data + offset + count);
    std::fill_n(data + offset, count, 0.0f);
  }
  return samples;
}

// chunkCount alone sets the number of flags. Example: with a frame length of 1600 and an overlap
// of 400, frame 2 covers samples 3200 ..< 5200.
std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(std::span<const float> samples,
                                                                 int64_t chunkCount,
                                                                 int64_t frameLengthSamples,
                                                                 int64_t frameOverlapSamples,
                                                                 float energyThreshold) {
  const auto count = static_cast<int64_t>(samples.size());
  std::vector<bool> flags;
  for (int64_t i = 0; i < chunkCount; ++i) {
    // Start and end are cut to the sample count, so frames past the end are empty spans with
    // energy 0, which are never voiced when the threshold is 0 or more.
    const int64_t start = std::min(i * frameLengthSamples, count);
    const int64_t end = std::min(count, start + frameLengthSamples + frameOverlapSamples);
    flags.push_back(calculateAverageEnergy(samples.subspan(size_t(start), size_t(end - start))) >
                    energyThreshold);
  }
  return flags;
}

// Uses a default-constructed EnergyVAD for each call.
std::vector<std::pair<int64_t, int64_t>> AudioProcessor::calculateNonSilentChunks(
    std::span<const float> samples) {
  return EnergyVAD().calculateActiveChunks(samples);
}

// Forwards to the static padOrTrimAudio with saveSegment left false.
std::shared_ptr<AudioProcessorOutputType> AudioProcessor::padOrTrim(
    std::span<const float> audioArray, int64_t startAt, int64_t toLength) {
  return padOrTrimAudio(audioArray, startAt, toLength);
}

}  // namespace telvari
