// A compiled model folder: the input up to the first NUL byte is model.json, the rest the weights.
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLModelError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzzing::textOf(data, size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  fuzzing::writeScratch("Model.mlmodelc/model.json", input.substr(0, split));
  fuzzing::writeScratch("Model.mlmodelc/weights.safetensors",
                        input.substr(std::min(split + 1, input.size())));
  try {
    (void)platform::ml::MLModel::load(fuzzing::scratchFolder() / "Model.mlmodelc");
  } catch (const platform::ml::MLModelError&) {
  }
  return 0;
}
