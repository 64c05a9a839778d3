// The default audio front end: file loading, mixing and resampling, the fixed-length model input,
// and live capture from a sound-server source.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioConverter.h"
#include "Platform/Audio/AudioFile.h"
#include "Telvari/Core/Audio/AudioDevice.h"
#include "Telvari/Core/Audio/AudioEngine.h"
#include "Telvari/Core/Audio/AudioInputConfig.h"
#include "Telvari/Core/Audio/AudioProcessing.h"

namespace telvari {

// Loudness of one captured buffer.
struct AudioEnergy {
  float rel = 0;  // relative to the quietest recent buffer, 0 ... 1
  float avg = 0;  // root mean square
  float max = 0;  // largest absolute sample
  float min = 0;  // smallest absolute sample
};

class AudioProcessor : public AudioProcessing {
 public:
  using ChannelMode = AudioInputConfig::ChannelMode;

  AudioProcessor();
  ~AudioProcessor() override;  // stops recording
  AudioProcessor(const AudioProcessor&) = delete;
  AudioProcessor& operator=(const AudioProcessor&) = delete;

  // --- Files (static, stateless) ---

  // The file (or its startTime ..< endTime part, in seconds) as 16 kHz mono. Throws
  // WhisperError(loadAudioFailed) for a missing path or an unreadable file; the decoder's own
  // AudioError when the file cannot be opened.
  static PCMBufferPtr loadAudio(const std::string& path, const ChannelMode& channelMode,
                                std::optional<double> startTime = std::nullopt,
                                std::optional<double> endTime = std::nullopt,
                                std::optional<uint32_t> maxReadFrameSize = std::nullopt);
  static PCMBufferPtr loadAudio(platform::audio::AudioFile& file, const ChannelMode& channelMode,
                                std::optional<double> startTime = std::nullopt,
                                std::optional<double> endTime = std::nullopt,
                                std::optional<uint32_t> maxReadFrameSize = std::nullopt);
  // 16 kHz mono samples, read in windows of 600 seconds.
  static std::vector<float> loadAudioAsFloatArray(
      const std::string& path, const ChannelMode& channelMode = ChannelMode::sumChannels(),
      std::optional<double> startTime = std::nullopt, std::optional<double> endTime = std::nullopt);
  // Loads the files concurrently; one result per path, in path order.
  static std::vector<AudioLoadResult> loadAudio(
      const std::vector<std::string>& paths,
      const ChannelMode& channelMode = ChannelMode::sumChannels());
  // Reads from the file's read position in blocks; null (with an error line) on any failure.
  static PCMBufferPtr resampleAudio(platform::audio::AudioFile& file, double sampleRate,
                                    uint32_t channelCount, const ChannelMode& channelMode,
                                    std::optional<uint32_t> frameCount, uint32_t maxReadFrameSize);
  static PCMBufferPtr resampleAudio(const PCMBufferPtr& buffer, double sampleRate,
                                    uint32_t channelCount);
  // One conversion of the whole buffer. Throws WhisperError(audioProcessingFailed).
  static PCMBufferPtr resampleBuffer(const PCMBufferPtr& buffer,
                                     platform::audio::AudioConverter& converter);
  // A buffer of fewer than two channels comes back as it is.
  static PCMBufferPtr convertToMono(const PCMBufferPtr& buffer, const ChannelMode& mode);
  // Channel 0's samples; the buffer's channel 0 is zeroed as it is copied.
  static std::vector<float> convertBufferToArray(platform::audio::PCMBuffer& buffer,
                                                 int64_t chunkSize);

  std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> audioArray,
                                                      int64_t startAt, int64_t toLength) override;

  // --- Voice detection ---

  // One flag per frame: frame i covers samples i·frameLength ..< i·frameLength + frameLength +
  // overlap (cut at the end) and is voiced when its root mean square is above the threshold.
  static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> samples,
                                                          int64_t chunkCount,
                                                          int64_t frameLengthSamples,
                                                          int64_t frameOverlapSamples,
                                                          float energyThreshold);
  // The voiced sample ranges that the default energy detector finds.
  static std::vector<std::pair<int64_t, int64_t>> calculateNonSilentChunks(
      std::span<const float> samples);

  // --- Live capture ---

  // The sound server's sources with at least one channel; empty (with an error line) on failure.
  static std::vector<AudioDevice> getAudioDevices();
  // True when a sound server answers.
  static bool requestRecordPermission();

  static bool isVoiceDetected(const std::vector<float>& relativeEnergy, float nextBufferInSeconds,
                              float silenceThreshold);
  static float calculateAverageEnergy(std::span<const float> samples);
  static AudioEnergy calculateEnergy(std::span<const float> samples);  // rel stays 0
  static float calculateRelativeEnergy(std::span<const float> samples,
                                       std::optional<float> reference);

  std::vector<float> audioSamples() const override;
  void purgeAudioSamples(int64_t keepingLast) override;
  std::vector<AudioEnergy> audioEnergy() const;
  std::vector<float> relativeEnergy() const override;
  int64_t relativeEnergyWindow() const override;
  void setRelativeEnergyWindow(int64_t window) override;
  AudioBufferCallback audioBufferCallback() const;
  void setAudioBufferCallback(AudioBufferCallback callback);
  int64_t minBufferLength() const;
  void setMinBufferLength(int64_t frames);
  bool isInputSuppressed() const;
  void setInputSuppressed(bool suppressed);
  // The running or paused capture; null when idle. Only for the owner's thread.
  const AudioEngine* audioEngine() const { return audioEngine_.get(); }

  // Stops any earlier capture, empties the store and records from the device (the default source
  // when absent). A failed start leaves no capture running, the callback and device as they were.
  void startRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt,
                          AudioBufferCallback callback = nullptr) override;
  std::pair<AudioSampleStream, AudioSampleContinuation> startStreamingRecordingLive(
      std::optional<uint32_t> inputDeviceID = std::nullopt) override;
  void pauseRecording() override;
  void stopRecording() override;
  // Restarts the paused capture of the same device; for another device, stops the earlier capture
  // and records from the new one, which becomes the device later resumes compare with.
  void resumeRecordingLive(std::optional<uint32_t> inputDeviceID = std::nullopt,
                           AudioBufferCallback callback = nullptr) override;

  // A started capture of the device (the default source when absent). Throws
  // WhisperError(audioProcessingFailed) or the platform's AudioError.
  std::unique_ptr<AudioEngine> setupEngine(std::optional<uint32_t> inputDeviceID);
  // The source name of the device, or nothing (with an error line) to keep the default source.
  std::optional<std::string> assignAudioInput(uint32_t inputDeviceID);
  // Appends one captured buffer with its energy record and hands it to the callback.
  void processBuffer(const std::vector<float>& buffer);
  void suppressInputIfNeeded(std::vector<float>& buffer) const;

 private:
  void tap(const platform::audio::PCMBuffer& buffer, platform::audio::AudioConverter& converter);
  // Lets a stream's termination reach the processor only while it exists.
  struct Lifeline {
    std::mutex mutex;
    AudioProcessor* processor = nullptr;
  };

  mutable std::mutex mutex_;  // guards the fields below that the capture thread touches
  std::vector<float> audioSamples_;
  std::vector<AudioEnergy> audioEnergy_;
  int64_t relativeEnergyWindow_ = 20;
  AudioBufferCallback audioBufferCallback_;
  int64_t minBufferLength_ = 1600;
  bool isInputSuppressed_ = false;

  // Owner's side only; the capture thread never takes these.
  std::mutex engineMutex_;
  std::unique_ptr<AudioEngine> audioEngine_;
  std::optional<uint32_t> lastInputDevice_;
  std::shared_ptr<Lifeline> lifeline_;
};

}  // namespace telvari
