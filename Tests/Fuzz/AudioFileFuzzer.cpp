// An audio file of any format the decoder reads, loaded as 16 kHz mono samples.
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "Platform/Audio/AudioError.h"
#include "Telvari/Core/Audio/AudioProcessor.h"
#include "Telvari/Utilities/WhisperError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzzing::writeScratch("audio", fuzzing::textOf(data, size));
  try {
    (void)telvari::AudioProcessor::loadAudioAsFloatArray(path.string());
  } catch (const telvari::WhisperError&) {
  } catch (const platform::audio::AudioError&) {
  }
  return 0;
}
