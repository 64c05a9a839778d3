// Converts float planar audio between rates and channel counts (libswresample), pulling its input.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Audio/AudioFormat.h"
#include "Platform/Audio/PCMBuffer.h"

namespace platform::audio {

class AudioConverter {
 public:
  enum class InputStatus {
    haveData,     // the buffer given holds new input
    noDataNow,    // nothing more for this call; the converter keeps its state for the next one
    endOfStream,  // the input has ended; the converter drains what it holds and starts afresh
  };
  struct Input {
    InputStatus status;
    const PCMBuffer* buffer =
        nullptr;  // set with haveData; must stay valid until the provider is asked again
  };
  using InputProvider = std::function<Input()>;

  enum class OutputStatus { haveData, inputRanDry, endOfStream };

  // Throws AudioError(converterFailed) when either format is unusable.
  AudioConverter(const AudioFormat& input, const AudioFormat& output);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  const AudioFormat& inputFormat() const { return input_; }
  const AudioFormat& outputFormat() const { return output_; }

  // Fills `output` from frame 0 until it is full or the provider stops, asking for input as needed.
  // Output that does not fit is kept for the next call, except after end of stream. Throws
  // AudioError(converterFailed) when the converter fails.
  OutputStatus convert(PCMBuffer& output, const InputProvider& provider);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  AudioFormat input_;
  AudioFormat output_;
};

}  // namespace platform::audio
