// A tokenizer.json as a model folder holds it, built into a tokenizer that then encodes and
// decodes.
#include <cstddef>
#include <cstdint>

#include "FuzzFiles.h"
#include "MorvaneCore/Hub/JSONSerialization.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::JSONSerialization;
  try {
    const auto settings = JSONSerialization::bomPreservingConfig(
        R"({"tokenizer_class": "PreTrainedTokenizer", "add_prefix_space": false})");
    const auto tokenizerData = JSONSerialization::bomPreservingConfig(fuzzing::textOf(data, size));
    const morvane::PreTrainedTokenizer tokenizer(settings, tokenizerData, /*strict=*/false);
    const auto ids = tokenizer.encode("Hello wörld, 123 <|endoftext|> ☃");
    (void)tokenizer.decode(ids, /*skipSpecialTokens=*/false);
  } catch (const nlohmann::json::exception&) {
  } catch (const morvane::TokenizerError&) {
  }
  return 0;
}
