// make-test-model [--seed N] [--mels N] [--width N] [--heads N] [--encoder-layers N]
// [--decoder-layers N] [--vocab N] <model folder>: a Whisper model folder of seeded random
// weights (feed-forward width 4·width; alignment heads: the last decoder layer's heads).
#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "tools/WhisperConverter.h"

int main(int argc, char** argv) {
  std::map<std::string, long> options = {
      {"--seed", 0},           {"--mels", 80},          {"--width", 64},   {"--heads", 2},
      {"--encoder-layers", 2}, {"--decoder-layers", 2}, {"--vocab", 51865}};
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options.contains(argument) && i + 1 < argc) {
      const std::string value = argv[++i];
      std::size_t used = 0;
      try {
        options[argument] = std::stol(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != value.size() || (argument != "--seed" && options[argument] < 1)) {
        std::cerr << "make-test-model: " << argument << " needs a whole number"
                  << (argument == "--seed" ? "" : " above 0") << ", not " << value << '\n';
        return 2;
      }
    } else if (folder.empty() && !argument.starts_with("--")) {
      folder = argument;
    } else {
      std::cerr << "make-test-model: unexpected argument " << argument << '\n';
      return 2;
    }
  }
  if (folder.empty()) {
    std::cerr << "usage: make-test-model [--seed N] [--mels N] [--width N] [--heads N] "
                 "[--encoder-layers N] "
                 "[--decoder-layers N] [--vocab N] <model folder>\n";
    return 2;
  }
  tools::WhisperDimensions d;
  d.melCount = static_cast<int>(options["--mels"]);
  d.width = static_cast<int>(options["--width"]);
  d.encoderHeads = d.decoderHeads = static_cast<int>(options["--heads"]);
  d.encoderLayers = static_cast<int>(options["--encoder-layers"]);
  d.decoderLayers = static_cast<int>(options["--decoder-layers"]);
  d.encoderFeedForward = d.decoderFeedForward = 4 * d.width;
  d.vocabularySize = static_cast<int>(options["--vocab"]);
  for (int head = 0; head < d.decoderHeads; ++head)
    d.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
  try {
    tools::makeRandomWhisperModel(d, static_cast<std::uint64_t>(options["--seed"]), folder);
  } catch (const std::exception& error) {
    std::cerr << "make-test-model: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
