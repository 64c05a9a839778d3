// make-test-model: a Whisper model folder of seeded random weights, for tests and benchmarks.
#include <climits>
#include <cstdint>
#include <string>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "ToolMain.h"

// Parses the options, then builds dimensions inside the work so that the checks below exit with
// status 2 like any parse error. Feed-forward width is always four times the width, and the
// alignment heads are every head of the last decoder layer. For example, two decoder layers with
// two heads give (1, 0) and (1, 1).
int main(int argc, char** argv) {
  CLI::App app(
      "Writes a Whisper model folder of seeded random weights (feed-forward width 4 x width; "
      "alignment heads: the last decoder layer's heads). The model folder is written whole or "
      "not at all.",
      "make-test-model");
  app.set_version_flag("--version", "make-test-model " QUIBRANT_VERSION);
  // Makes --help show each option's starting value as its default.
  app.option_defaults()->always_capture_default();
  std::uint64_t seed = 0;
  int mels = 80, width = 64, heads = 2, encoderLayers = 2, decoderLayers = 2, vocab = 51865;
  std::string folder;
  platform::ml::ConversionOptions options;
  const auto size = CLI::Range(1, INT_MAX);
  // The number parser takes "-1" for 2^64 - 1; a seed has no sign.
  const CLI::Validator noSign(
      [](std::string& input) {
        // An empty string accepts the value. Any '-' anywhere in the input is rejected.
        return input.find('-') == std::string::npos ? std::string()
                                                    : "Value " + input + " is negative";
      },
      "");
  app.add_option("--seed", seed, "Seed of the random weights")->check(noSign);
  app.add_option("--mels", mels, "Mel bands of the input")->check(size);
  app.add_option("--width", width, "Model width (d_model)")->check(size);
  app.add_option("--heads", heads, "Attention heads on each side; must divide the width")
      ->check(size);
  app.add_option("--encoder-layers", encoderLayers, "Encoder layers")->check(size);
  app.add_option("--decoder-layers", decoderLayers, "Decoder layers")->check(size);
  app.add_option("--vocab", vocab, "Vocabulary size")->check(size);
  app.add_flag("-f,--force", options.force, "Replace an existing model folder whole");
  app.add_option("model-folder", folder, "The model folder to write")->required();
  return tools::runTool(app, argc, argv, [&](std::stop_token stop) {
    // Runs inside the work rather than as a validator, because it depends on two options at once.
    if (width % heads != 0)
      tools::usageError("--heads " + std::to_string(heads) + " does not divide --width " +
                        std::to_string(width));
    platform::ml::WhisperDimensions d;
    d.melCount = mels;
    d.width = width;
    d.encoderHeads = d.decoderHeads = heads;
    d.encoderLayers = encoderLayers;
    d.decoderLayers = decoderLayers;
    // Guards 4·width against int overflow: any width above INT_MAX / 4 yields 0, which the next
    // check reports.
    d.encoderFeedForward = d.decoderFeedForward = width <= INT_MAX / 4 ? 4 * width : 0;
    if (d.encoderFeedForward == 0)
      tools::usageError("--width " + std::to_string(width) + " is too large");
    d.vocabularySize = vocab;
    for (int head = 0; head < d.decoderHeads; ++head)
      d.alignmentHeads.emplace_back(d.decoderLayers - 1, head);
    // Passes on the stop token that runTool's SIGINT and SIGTERM watch triggers.
    options.stopToken = stop;
    platform::ml::makeRandomWhisperModel(d, seed, folder, options);
  });
}
