// The live half of AudioProcessor: sound-server capture, the sample store and loudness records.
#include <algorithm>
#include <cmath>
#include <limits>

#include "MorvaneCore/Logging.h"
#include "MorvaneCore/NumberText.h"
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/SoundServer.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Utilities/WhisperError.h"

namespace telvari {

using morvane::Logging;
using morvane::NumberText;
using platform::audio::AudioConverter;
using platform::audio::AudioFormat;
using platform::audio::CaptureStream;
using platform::audio::PCMBuffer;
using platform::audio::SoundServer;

namespace {

// How many of the latest energy records processBuffer searches for the quietest one, which serves
// as the reference for each new rel value.
constexpr size_t kEnergyHistory = 20;

// Accumulates in double; empty input gives 0. Example: {0.3, −0.4} gives sqrt((0.09 + 0.16) / 2) ≈
// 0.354.
float rootMeanSquare(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return float(std::sqrt(sum / double(samples.size())));
}

// (20·log10(avg) − r) / (0 − r) with r the reference in decibels, kept within 0 ... 1.
float relativeLevel(float average, float referenceDecibels) {
  // Example: a reference of −40 dB and an average of 0.1 (−20 dB) give (−20 + 40) / 40 = 0.5. NaN
  // and negative values become 0, and values above 1 become 1.
  float level = (20 * std::log10(average) - referenceDecibels) / (0 - referenceDecibels);
  if (std::isnan(level) || level < 0) return 0;
  return std::min(level, 1.0f);
}

}  // namespace

// The lifeline points back at this processor; streams keep only weak references to it.
AudioProcessor::AudioProcessor() : lifeline_(std::make_shared<Lifeline>()) {
  lifeline_->processor = this;
}

AudioProcessor::~AudioProcessor() {
  {
    // Cleared under the lifeline's lock before stopping. A stream termination that holds the lock
    // finishes first; a later one sees null and does nothing.
    std::lock_guard lock(lifeline_->mutex);
    lifeline_->processor = nullptr;
  }
  // Resets the engine, whose capture callback captures this processor.
  stopRecording();
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices() {
  std::vector<platform::audio::SoundSource> sources;
  try {
    sources = SoundServer::sources();
  } catch (const platform::audio::AudioError& error) {
    Logging::error("Error: Unable to get the number of audio devices.");
    return {};
  }
  std::vector<AudioDevice> devices;
  for (const auto& source : sources) {
    // Sources without channels are skipped; each device keeps the source's index and description.
    if (source.channelCount > 0) devices.push_back({source.index, source.description});
  }
  return devices;
}

bool AudioProcessor::requestRecordPermission() {
  // The result says only whether SoundServer answers.
  return SoundServer::answers();
}

std::optional<std::string> AudioProcessor::assignAudioInput(uint32_t inputDeviceID) {
  try {
    // An unknown id or a server error returns nothing, so setupEngine leaves the source name
    // empty.
    if (auto source = SoundServer::source(inputDeviceID)) {
      Logging::info("Successfully set input device.");
      return source->name;
    }
    Logging::error("Error setting Audio Unit property: " +
                   std::to_string(SoundServer::kNoSuchSourceStatus));
  } catch (const platform::audio::AudioError& error) {
    Logging::error(std::string("Error setting Audio Unit property: ") + error.what());
  }
  return std::nullopt;
}

std::unique_ptr<AudioEngine> AudioProcessor::setupEngine(std::optional<uint32_t> inputDeviceID) {
  CaptureStream::Options options;
  if (inputDeviceID) options.sourceName = assignAudioInput(*inputDeviceID);
  // The buffer length must lie in 1 ... 2^32 − 1; the default of 1600 frames is 0.1 s at 16 kHz.
  const int64_t bufferLength = minBufferLength();
  if (bufferLength < 1 || bufferLength > std::numeric_limits<uint32_t>::max()) {
    throw WhisperError(WhisperError::Case::audioProcessingFailed, "Failed to create node format");
  }
  options.framesPerBuffer = static_cast<uint32_t>(bufferLength);
  const AudioFormat desired{16000, 1};
  std::shared_ptr<AudioConverter> converter;
  try {
    // Converts the stream's format to 16 kHz mono. It is shared by the engine and the tap closure,
    // so it lives as long as either.
    converter = std::make_shared<AudioConverter>(options.format, desired);
  } catch (const platform::audio::AudioError&) {
    throw WhisperError(WhisperError::Case::audioProcessingFailed,
                       "Failed to create audio converter");
  }
  auto stream = std::make_unique<CaptureStream>(
      options, [this, converter](const PCMBuffer& buffer) { tap(buffer, *converter); });
  return std::make_unique<AudioEngine>(std::move(stream), converter);
}

// Runs on the capture thread. It copies the buffer, resamples unless it is already at 16 kHz,
// keeps channel 0, applies suppression and stores the result.
void AudioProcessor::tap(const PCMBuffer& buffer, AudioConverter& converter) {
  auto captured = std::make_shared<PCMBuffer>(buffer);
  if (buffer.format().sampleRate != 16000) {
    try {
      captured = resampleBuffer(captured, converter);
    } catch (const WhisperError& error) {
      Logging::error("Failed to resample buffer: " + error.message());
      // A failed conversion drops only this buffer; capture goes on.
      return;
    }
  }
  std::vector<float> samples = convertBufferToArray(*captured, 1024);
  suppressInputIfNeeded(samples);
  processBuffer(samples);
}

// The store, the energy record and the callback copy change under mutex_. The callback and log
// line run after unlocking, because mutex_ is not recursive and a callback may call the getters.
void AudioProcessor::processBuffer(const std::vector<float>& buffer) {
  AudioBufferCallback callback;
  std::string line;
  {
    std::lock_guard lock(mutex_);
    audioSamples_.insert(audioSamples_.end(), buffer.begin(), buffer.end());
    // The reference is the smallest average among the last 20 records before this one, or infinity
    // when there are none.
    float reference = std::numeric_limits<float>::infinity();
    size_t first = audioEnergy_.size() > kEnergyHistory ? audioEnergy_.size() - kEnergyHistory : 0;
    for (size_t i = first; i < audioEnergy_.size(); ++i)
      reference = std::min(reference, audioEnergy_[i].avg);
    AudioEnergy energy = calculateEnergy(buffer);
    // Trace for the first buffer: the reference is infinity, so the level is (finite − ∞) / (0 −
    // ∞), which is NaN, and rel becomes 0. A buffer as quiet as the reference also gets 0.
    energy.rel = relativeLevel(energy.avg, 20 * std::log10(std::max(reference, 1e-8f)));
    audioEnergy_.push_back(energy);
    callback = audioBufferCallback_;
    // With the defaults, 1600 × 20 = 32000, so a line is logged when the store reaches exactly
    // 32000, 64000 and so on samples.
    const int64_t pace = minBufferLength_ * relativeEnergyWindow_;
    if (pace > 0 && int64_t(audioSamples_.size()) % pace == 0) {
      line = "Current audio size: " + std::to_string(audioSamples_.size()) +
             " samples, most recent buffer: " + std::to_string(buffer.size()) +
             " samples, most recent energy: (" + NumberText::describe(energy.rel) + ", " +
             NumberText::describe(energy.avg) + ", " + NumberText::describe(energy.max) + ", " +
             NumberText::describe(energy.min) + ")";
    }
  }
  if (callback) callback(buffer);
  if (!line.empty()) Logging::debug(line);
}

void AudioProcessor::startRecordingLive(std::optional<uint32_t> inputDeviceID,
                                        AudioBufferCallback callback) {
  // engineMutex_ keeps start, resume, pause and stop from running at the same time; the capture
  // thread never takes it.
  std::lock_guard engineLock(engineMutex_);
  // The earlier capture stops first, so none of its buffers lands in the emptied store or mixes
  // with the new capture's.
  audioEngine_.reset();
  {
    std::lock_guard lock(mutex_);
    // Cleared only after the old engine is gone, so none of its buffers can land in the emptied
    // store.
    audioSamples_.clear();
    audioEnergy_.clear();
  }
  audioEngine_ = setupEngine(inputDeviceID);
  setAudioBufferCallback(std::move(callback));
  lastInputDevice_ = inputDeviceID;
}

std::pair<AudioSampleStream, AudioSampleContinuation> AudioProcessor::startStreamingRecordingLive(
    std::optional<uint32_t> inputDeviceID) {
  AudioSampleStream stream;
  AudioSampleContinuation continuation = stream.continuation();
  // Holds a weak reference. If the processor is gone, or being destroyed, this does nothing.
  // Otherwise it clears the callback first, so no more samples are yielded, then stops the
  // capture.
  stream.onTermination([lifeline = std::weak_ptr<Lifeline>(lifeline_)] {
    auto alive = lifeline.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    if (alive->processor == nullptr) return;
    alive->processor->setAudioBufferCallback(nullptr);
    alive->processor->stopRecording();
  });
  try {
    // Each captured buffer is yielded to the stream through the continuation.
    startRecordingLive(inputDeviceID, [continuation](const std::vector<float>& samples) {
      continuation.yield(samples);
    });
  } catch (...) {
    // A failed start ends the stream with the error instead of throwing; the pair is still
    // returned.
    continuation.finish(std::current_exception());
  }
  return {stream, continuation};
}

void AudioProcessor::resumeRecordingLive(std::optional<uint32_t> inputDeviceID,
                                         AudioBufferCallback callback) {
  std::lock_guard engineLock(engineMutex_);
  // nullopt equals nullopt, meaning the default source both times, and differs from any id.
  if (inputDeviceID == lastInputDevice_) {
    // With the same device but no engine, as after stopRecording or a failed start, nothing is
    // started.
    if (audioEngine_) audioEngine_->start();
  } else {
    // The earlier device's capture stops first; the device now recorded is the one a later resume
    // compares with.
    audioEngine_.reset();
    audioEngine_ = setupEngine(inputDeviceID);
    lastInputDevice_ = inputDeviceID;
  }
  // A null callback keeps the current one. The store is not cleared on resume.
  if (callback) setAudioBufferCallback(std::move(callback));
}

void AudioProcessor::pauseRecording() {
  std::lock_guard engineLock(engineMutex_);
  // The engine is kept, so a resume with the same device can restart it.
  if (audioEngine_) audioEngine_->pause();
}

void AudioProcessor::stopRecording() {
  std::lock_guard engineLock(engineMutex_);
  audioEngine_.reset();  // joins the capture thread: no buffer arrives afterwards
}

std::vector<float> AudioProcessor::audioSamples() const {
  std::lock_guard lock(mutex_);
  return audioSamples_;
}

// A negative count empties the store; a count at or above the size changes nothing. Example: 10000
// samples keeping 1600 erases the first 8400. Energy records are not purged.
void AudioProcessor::purgeAudioSamples(int64_t keepingLast) {
  std::lock_guard lock(mutex_);
  auto keep = static_cast<size_t>(std::max<int64_t>(keepingLast, 0));
  if (audioSamples_.size() > keep)
    audioSamples_.erase(audioSamples_.begin(), audioSamples_.end() - ptrdiff_t(keep));
}

std::vector<AudioEnergy> AudioProcessor::audioEnergy() const {
  std::lock_guard lock(mutex_);
  return audioEnergy_;
}

std::vector<float> AudioProcessor::relativeEnergy() const {
  std::lock_guard lock(mutex_);
  std::vector<float> values;
  values.reserve(audioEnergy_.size());
  // One rel value per captured buffer, in capture order.
  for (const auto& energy : audioEnergy_) values.push_back(energy.rel);
  return values;
}

int64_t AudioProcessor::relativeEnergyWindow() const {
  std::lock_guard lock(mutex_);
  return relativeEnergyWindow_;
}

void AudioProcessor::setRelativeEnergyWindow(int64_t window) {
  std::lock_guard lock(mutex_);
  // Within this file only processBuffer's logging pace reads this value.
  relativeEnergyWindow_ = window;
}

AudioBufferCallback AudioProcessor::audioBufferCallback() const {
  std::lock_guard lock(mutex_);
  return audioBufferCallback_;
}

void AudioProcessor::setAudioBufferCallback(AudioBufferCallback callback) {
  std::lock_guard lock(mutex_);
  audioBufferCallback_ = std::move(callback);
}

int64_t AudioProcessor::minBufferLength() const {
  std::lock_guard lock(mutex_);
  return minBufferLength_;
}

void AudioProcessor::setMinBufferLength(int64_t frames) {
  std::lock_guard lock(mutex_);
  // Takes effect at the next setupEngine, which rejects values outside 1 ... 2^32 − 1.
  minBufferLength_ = frames;
}

bool AudioProcessor::isInputSuppressed() const {
  std::lock_guard lock(mutex_);
  return isInputSuppressed_;
}

void AudioProcessor::setInputSuppressed(bool suppressed) {
  std::lock_guard lock(mutex_);
  isInputSuppressed_ = suppressed;
}

void AudioProcessor::suppressInputIfNeeded(std::vector<float>& buffer) const {
  // Runs after resampling, so a suppressed buffer is still stored and recorded, with an energy of
  // 0.
  if (isInputSuppressed()) std::fill(buffer.begin(), buffer.end(), 0.0f);
}

// Each record stands for 0.1 s. Example: with 50 records, 2.0 s makes 20 recent records and checks
// the first 10 of them; 3.0 s makes 30 and checks the first 20; 0.5 s makes 5 and checks all 5.
bool AudioProcessor::isVoiceDetected(const std::vector<float>& relativeEnergy,
                                     float nextBufferInSeconds, float silenceThreshold) {
  // Compared as a float first: a count beyond size_t (or infinite) means every record.
  const float frames = std::max(0.0f, std::trunc(nextBufferInSeconds / 0.1f));
  const size_t recentCount =
      frames >= float(relativeEnergy.size()) ? relativeEnergy.size() : size_t(frames);
  auto recent = relativeEnergy.end() - ptrdiff_t(recentCount);
  size_t considered =
      std::min(recentCount, std::max<size_t>(recentCount > 10 ? recentCount - 10 : 0, 10));
  return std::any_of(recent, recent + ptrdiff_t(considered),
                     [&](float value) { return value > silenceThreshold; });
}

// The root mean square that calculateVoiceActivityInChunks compares with its threshold.
float AudioProcessor::calculateAverageEnergy(std::span<const float> samples) {
  return rootMeanSquare(samples);
}

AudioEnergy AudioProcessor::calculateEnergy(std::span<const float> samples) {
  AudioEnergy energy;
  energy.avg = rootMeanSquare(samples);
  // Empty input keeps every field at 0; otherwise min starts at infinity so the first sample sets
  // it.
  if (samples.empty()) return energy;
  energy.min = std::numeric_limits<float>::infinity();
  for (float s : samples) {
    energy.max = std::max(energy.max, std::abs(s));
    energy.min = std::min(energy.min, std::abs(s));
  }
  return energy;
}

float AudioProcessor::calculateRelativeEnergy(std::span<const float> samples,
                                              std::optional<float> reference) {
  // Without a reference −60 dB is used, and a given reference is floored at 1e-8. Example: an RMS
  // of 0.01 (−40 dB) against −60 dB gives 20 / 60 ≈ 0.333.
  float referenceDecibels = reference ? 20 * std::log10(std::max(*reference, 1e-8f)) : -60.0f;
  return relativeLevel(rootMeanSquare(samples), referenceDecibels);
}

}  // namespace telvari
