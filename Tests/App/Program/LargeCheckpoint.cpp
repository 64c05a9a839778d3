/*
 * Builds a synthetic Whisper-shaped checkpoint. writeRandomCheckpoint writes config.json from the
 * dimensions and generation_config.json with the alignment heads as [layer, head] pairs. It then
 * writes model.safetensors, whose encoder and decoder tensors are named per layer and filled from
 * one RandomTensors stream in the order added. LargeCheckpointHub writes such a checkpoint under
 * models/openai/whisper-base in its temporary root and links in the fixture tokenizer files. Only
 * then does it start a hub test server on that root, so every file exists before serving begins.
 */
#include "LargeCheckpoint.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <vector>

#include "Platform/ML/SafeTensors.h"

namespace programtest {

namespace fs = std::filesystem;
using platform::ml::WhisperDimensions;

namespace {

// Adds tensors of uniform random values in ±0.05 from one xorshift stream.
class RandomTensors {
 public:
  // The element count is the product of the shape, so an empty shape gives one value, and a {512,
  // 80, 3} shape gives 122880.
  void add(const std::string& name, std::vector<std::int64_t> shape) {
    std::int64_t count = 1;
    for (auto size : shape) count *= size;
    std::vector<float> values(static_cast<std::size_t>(count));
    for (float& value : values) {
      // These are three xorshift steps with shifts 13, 7 and 17. The state carries over between
      // tensors, so each tensor's values depend on everything added before it.
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      // The top 24 bits divided by 2^24 lie in [0, 1), which shifts and scales into [-0.05, 0.05).
      // For example, a top value of 2^23 gives 0.5, which gives 0.
      value = (static_cast<float>(state_ >> 40) / float(1 << 24) - 0.5f) * 0.1f;
    }
    writer_.add<float>(name, std::move(shape), std::span<const float>(values));
  }
  void addLinear(const std::string& name, std::int64_t out, std::int64_t in, bool bias = true) {
    add(name + ".weight", {out, in});
    if (bias) add(name + ".bias", {out});
  }
  void addNorm(const std::string& name, std::int64_t width) {
    add(name + ".weight", {width});
    add(name + ".bias", {width});
  }
  void addAttention(const std::string& name, std::int64_t width) {
    addLinear(name + ".q_proj", width, width);
    // Only the key projection is written without a bias.
    addLinear(name + ".k_proj", width, width, /*bias=*/false);
    addLinear(name + ".v_proj", width, width);
    addLinear(name + ".out_proj", width, width);
  }
  void write(const fs::path& file) const { writer_.write(file); }

 private:
  // A fixed seed, with tensors added in a fixed order, makes the same dimensions yield the same
  // weights on every run.
  std::uint64_t state_ = 0x9e3779b97f4a7c15;
  platform::ml::SafeTensorsWriter writer_;
};

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

}  // namespace

// Encoder and decoder get equal layer counts, head counts and feed-forward widths; the two
// alignment heads both sit in layer 5.
WhisperDimensions LargeCheckpointHub::baseSized() {
  WhisperDimensions d;
  d.width = 512;
  d.encoderLayers = d.decoderLayers = 6;
  d.encoderHeads = d.decoderHeads = 8;
  d.encoderFeedForward = d.decoderFeedForward = 2048;
  d.vocabularySize = 51865;
  d.alignmentHeads = {{5, 0}, {5, 1}};
  return d;
}

LargeCheckpointHub::LargeCheckpointHub(const WhisperDimensions& dimensions) {
  const fs::path repository = root_.path() / "models" / "openai" / "whisper-base";
  fs::create_directories(repository);
  writeRandomCheckpoint(dimensions, repository);
  const fs::path tokenizer =
      fs::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / "whisper-multilingual";
  for (const char* name : {"tokenizer.json", "tokenizer_config.json"})
    fs::create_symlink(tokenizer / name, repository / name);
  // The server is started last, once the checkpoint and the tokenizer links are in place.
  server_ = std::make_unique<testsupport::HubTestServer>(root_.path());
}

void writeRandomCheckpoint(const WhisperDimensions& d, const fs::path& folder) {
  writeText(folder / "config.json", d.configJSON().dump());
  nlohmann::json heads = nlohmann::json::array();
  for (const auto& [layer, head] : d.alignmentHeads) heads.push_back({layer, head});
  writeText(folder / "generation_config.json", nlohmann::json{{"alignment_heads", heads}}.dump());

  RandomTensors tensors;
  const std::int64_t width = d.width;
  // The first convolution reads melCount channels with a kernel of 3; the second keeps the width
  // on both sides.
  tensors.add("model.encoder.conv1.weight", {width, d.melCount, 3});
  tensors.add("model.encoder.conv1.bias", {width});
  tensors.add("model.encoder.conv2.weight", {width, width, 3});
  tensors.add("model.encoder.conv2.bias", {width});
  // The encoder's and decoder's position tables are sized by sourcePositions and targetPositions
  // respectively.
  tensors.add("model.encoder.embed_positions.weight", {d.sourcePositions, width});
  for (int i = 0; i < d.encoderLayers; ++i) {
    const std::string layer = "model.encoder.layers." + std::to_string(i);
    tensors.addAttention(layer + ".self_attn", width);
    tensors.addNorm(layer + ".self_attn_layer_norm", width);
    tensors.addLinear(layer + ".fc1", d.encoderFeedForward, width);
    tensors.addLinear(layer + ".fc2", width, d.encoderFeedForward);
    tensors.addNorm(layer + ".final_layer_norm", width);
  }
  tensors.addNorm("model.encoder.layer_norm", width);
  tensors.add("model.decoder.embed_tokens.weight", {d.vocabularySize, width});
  tensors.add("model.decoder.embed_positions.weight", {d.targetPositions, width});
  for (int i = 0; i < d.decoderLayers; ++i) {
    const std::string layer = "model.decoder.layers." + std::to_string(i);
    tensors.addAttention(layer + ".self_attn", width);
    tensors.addNorm(layer + ".self_attn_layer_norm", width);
    tensors.addAttention(layer + ".encoder_attn", width);
    tensors.addNorm(layer + ".encoder_attn_layer_norm", width);
    tensors.addLinear(layer + ".fc1", d.decoderFeedForward, width);
    tensors.addLinear(layer + ".fc2", width, d.decoderFeedForward);
    tensors.addNorm(layer + ".final_layer_norm", width);
  }
  tensors.addNorm("model.decoder.layer_norm", width);
  tensors.write(folder / "model.safetensors");
}

}  // namespace programtest
