// JSON text into Config, the way configuration and tokenizer files are read.
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "MorvaneCore/Hub/JSONSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const morvane::Config config =
        morvane::JSONSerialization::bomPreservingConfig(fuzzing::textOf(data, size));
    (void)(config == config);
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
