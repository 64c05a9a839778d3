// A weights file: its header, offsets and tensor views.
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/SafeTensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzzing::writeScratch("weights.safetensors", fuzzing::textOf(data, size));
  try {
    (void)platform::ml::SafeTensorsFile::open(path);
  } catch (const platform::ml::MLModelError&) {
  }
  return 0;
}
