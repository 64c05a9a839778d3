/*
 * Writes a Whisper model folder as three compiled models, MelSpectrogram, AudioEncoder and
 * TextDecoder, each pairing a manifest of hyperparameters with weights renamed and reshaped from
 * checkpoint tensors. A WeightsBuilder gathers one model's tensors into a SafeTensorsWriter,
 * reading every source tensor through CheckpointTensors with its expected shape. writeCompiled
 * then describes and writes that model. convertWhisperCheckpoint feeds the builders from a real
 * checkpoint's files and copies the configuration and tokenizer beside them.
 * makeRandomWhisperModel feeds them from a RandomCheckpoint and writes its own config.json and
 * generation_config.json.
 */
#include "tools/WhisperConverter.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/Networks/AudioEncoder.h"
#include "Platform/ML/Networks/MelSpectrogram.h"
#include "Platform/ML/Networks/TextDecoder.h"
#include "Platform/ML/Ops/MelFilterBank.h"

namespace tools {

namespace fs = std::filesystem;
using platform::ml::ModelManifest;
using platform::ml::SafeTensorsWriter;
using Shape = std::vector<std::int64_t>;

namespace {

constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
constexpr int kHopLength = 160;
// Passed to the text decoder unchanged as its "cache_length" hyperparameter.
constexpr int kCacheLength = 224;
// The checkpoint's files kept beside the models as they are: its configuration and tokenizer.
const char* const kFilesBeside[] = {
    "config.json",    "generation_config.json", "preprocessor_config.json",
    "tokenizer.json", "tokenizer_config.json",  "vocab.json",
    "merges.txt",     "added_tokens.json",      "special_tokens_map.json",
    "normalizer.json"};

// Which matrices a model's weights hold in binary16: the decoder's, which every decoding step
// reads whole (Whisper's own checkpoints are binary16, so nothing is lost converting them).
enum class MatrixPrecision { float32, float16 };

// Builds one compiled model's weights from checkpoint tensors.
class WeightsBuilder {
 public:
  // Holds `tensors` by reference, so the checkpoint must outlive the builder.
  WeightsBuilder(const CheckpointTensors& tensors, MatrixPrecision precision)
      : tensors_(tensors), precision_(precision) {}

  void add(const std::string& name, const Shape& shape, const std::vector<float>& values) {
    writer_.add<float>(name, shape, values);
  }
  // In float16 mode each element is rounded to binary16 one by one. Tensors added with add() stay
  // float32 in either mode.
  void addMatrix(const std::string& name, const Shape& shape, const std::vector<float>& values) {
    if (precision_ == MatrixPrecision::float32) return add(name, shape, values);
    std::vector<platform::ml::Half> halves(values.size());
    std::transform(values.begin(), values.end(), halves.begin(),
                   [](float v) { return platform::ml::Half(v); });
    writer_.add<platform::ml::Half>(name, shape, halves);
  }
  // The checkpoint checks the shape, so a mismatch throws before anything is added.
  void copy(const std::string& target, const std::string& source, const Shape& shape) {
    add(target, shape, tensors_.floats(source, shape));
  }
  void copyMatrix(const std::string& target, const std::string& source, const Shape& shape) {
    addMatrix(target, shape, tensors_.floats(source, shape));
  }
  void copyNorm(const std::string& target, const std::string& source, int width) {
    copy(target + ".weight", source + ".weight", {width});
    copy(target + ".bias", source + ".bias", {width});
  }
  void copyLinear(const std::string& target, const std::string& source, int out, int in) {
    copyMatrix(target + ".weight", source + ".weight", {out, in});
    copy(target + ".bias", source + ".bias", {out});
  }
  // Projections stacked into one [parts·width, width] matrix; keys have no bias, so theirs is zero.
  void stackProjections(const std::string& target, const std::string& source,
                        std::initializer_list<const char*> parts, int width) {
    std::vector<float> weight, bias;
    for (const char* part : parts) {
      // Each part's weight is [width, width] in row-major order, so appending the parts one after
      // another stacks their rows.
      const auto w = tensors_.floats(source + "." + part + "_proj.weight", {width, width});
      weight.insert(weight.end(), w.begin(), w.end());
      // The k projection has no bias in the checkpoint and is never looked up; zeros take its
      // place. With width 8 and q, k, v, rows 8..15 of the 24-row bias are zero.
      const auto b = std::string(part) == "k"
                         ? std::vector<float>(width, 0.0f)
                         : tensors_.floats(source + "." + part + "_proj.bias", {width});
      bias.insert(bias.end(), b.begin(), b.end());
    }
    const auto rows = static_cast<std::int64_t>(parts.size()) * width;
    addMatrix(target + ".weight", {rows, width}, weight);
    add(target + ".bias", {rows}, bias);
  }
  // A [out, in, 3] convolution as [out, 3, in], so that one output step reads three whole rows.
  void copyConvolution(const std::string& target, const std::string& source, int out, int in) {
    const auto w = tensors_.floats(source + ".weight", {out, in, 3});
    std::vector<float> tapMajor(w.size());
    // Element (o, i, k) moves from (o·in + i)·3 + k to (o·3 + k)·in + i. For example, with in = 2,
    // element (0, 1, 0) moves from index 3 to index 1.
    for (int o = 0; o < out; ++o)
      for (int i = 0; i < in; ++i)
        for (int k = 0; k < 3; ++k)
          tapMajor[(static_cast<std::size_t>(o) * 3 + k) * in + i] =
              w[(static_cast<std::size_t>(o) * in + i) * 3 + k];
    add(target + ".weight", {out, 3, in}, tapMajor);
    copy(target + ".bias", source + ".bias", {out});
  }

  const SafeTensorsWriter& writer() const { return writer_; }

 private:
  const CheckpointTensors& tensors_;
  MatrixPrecision precision_;
  SafeTensorsWriter writer_;
};

void writeCompiled(const fs::path& folder, const std::string& kind, nlohmann::json hyperparameters,
                   platform::ml::MLModelDescription (*describe)(const nlohmann::json&),
                   const WeightsBuilder& weights) {
  ModelManifest manifest;
  manifest.kind = kind;
  // The description is built before the hyperparameters are moved into the manifest; reversing
  // these two lines would describe an empty JSON value.
  manifest.description = describe(hyperparameters);
  manifest.hyperparameters = std::move(hyperparameters);
  // Each model goes in its own subfolder named after its kind, for example AudioEncoder.mlmodelc.
  platform::ml::writeModelFolder(folder / (kind + ".mlmodelc"), manifest, weights.writer());
}

void writeMelSpectrogram(const WhisperDimensions& d, const CheckpointTensors& tensors,
                         const fs::path& folder) {
  WeightsBuilder weights(tensors, MatrixPrecision::float32);
  // The filter bank has n_fft/2 + 1 = 201 frequency bins per mel band.
  weights.add("mel_filters", {d.melCount, kFftSize / 2 + 1},
              platform::ml::ops::melFilterBank(d.melCount, kFftSize, kSampleRate));
  // Two spectrogram frames per encoder position. With the default 1500 positions that gives 3000
  // frames and 3000 · 160 = 480000 samples, which is 30 seconds at 16000 Hz.
  const int frames = 2 * d.sourcePositions;
  writeCompiled(folder, "MelSpectrogram",
                {{"n_mels", d.melCount},
                 {"n_fft", kFftSize},
                 {"hop_length", kHopLength},
                 {"n_samples", frames * kHopLength},
                 {"n_frames", frames}},
                &platform::ml::MelSpectrogram::expectedDescription, weights);
}

void writeAudioEncoder(const WhisperDimensions& d, const CheckpointTensors& tensors,
                       const fs::path& folder) {
  // Every encoder tensor stays float32; only the decoder's matrices are binary16.
  WeightsBuilder weights(tensors, MatrixPrecision::float32);
  // The first convolution reads melCount channels and the second reads width, so conv1's weight is
  // [width, 3, melCount] after reordering.
  weights.copyConvolution("conv1", "model.encoder.conv1", d.width, d.melCount);
  weights.copyConvolution("conv2", "model.encoder.conv2", d.width, d.width);
  weights.copy("positions", "model.encoder.embed_positions.weight", {d.sourcePositions, d.width});
  for (int i = 0; i < d.encoderLayers; ++i) {
    const std::string target = "layers." + std::to_string(i);
    const std::string source = "model.encoder.layers." + std::to_string(i);
    weights.copyNorm(target + ".attn_norm", source + ".self_attn_layer_norm", d.width);
    // The encoder's q, k and v weights become one [3·width, width] matrix with a zero middle block
    // of bias.
    weights.stackProjections(target + ".attn.qkv", source + ".self_attn", {"q", "k", "v"}, d.width);
    weights.copyLinear(target + ".attn.out", source + ".self_attn.out_proj", d.width, d.width);
    weights.copyNorm(target + ".mlp_norm", source + ".final_layer_norm", d.width);
    weights.copyLinear(target + ".mlp.fc1", source + ".fc1", d.encoderFeedForward, d.width);
    weights.copyLinear(target + ".mlp.fc2", source + ".fc2", d.width, d.encoderFeedForward);
  }
  weights.copyNorm("norm", "model.encoder.layer_norm", d.width);
  writeCompiled(folder, "AudioEncoder",
                {{"n_mels", d.melCount},
                 {"n_frames", 2 * d.sourcePositions},
                 {"d_model", d.width},
                 {"heads", d.encoderHeads},
                 {"layers", d.encoderLayers},
                 {"ffn_dim", d.encoderFeedForward}},
                &platform::ml::AudioEncoder::expectedDescription, weights);
}

void writeTextDecoder(const WhisperDimensions& d, const CheckpointTensors& tensors,
                      const fs::path& folder) {
  // Float16 mode applies to embed_tokens, every linear weight and every stacked projection.
  // Positions, norms and biases still go in as float32.
  WeightsBuilder weights(tensors, MatrixPrecision::float16);
  weights.copyMatrix("embed_tokens", "model.decoder.embed_tokens.weight",
                     {d.vocabularySize, d.width});
  weights.copy("positions", "model.decoder.embed_positions.weight", {d.targetPositions, d.width});
  for (int i = 0; i < d.decoderLayers; ++i) {
    const std::string target = "layers." + std::to_string(i);
    const std::string source = "model.decoder.layers." + std::to_string(i);
    weights.copyNorm(target + ".self_attn_norm", source + ".self_attn_layer_norm", d.width);
    weights.stackProjections(target + ".self_attn.qkv", source + ".self_attn", {"q", "k", "v"},
                             d.width);
    weights.copyLinear(target + ".self_attn.out", source + ".self_attn.out_proj", d.width, d.width);
    weights.copyNorm(target + ".cross_attn_norm", source + ".encoder_attn_layer_norm", d.width);
    // Cross-attention keeps q as its own linear and stacks only k and v, giving a [2·width, width]
    // matrix.
    weights.copyLinear(target + ".cross_attn.q", source + ".encoder_attn.q_proj", d.width, d.width);
    weights.stackProjections(target + ".cross_attn.kv", source + ".encoder_attn", {"k", "v"},
                             d.width);
    weights.copyLinear(target + ".cross_attn.out", source + ".encoder_attn.out_proj", d.width,
                       d.width);
    weights.copyNorm(target + ".mlp_norm", source + ".final_layer_norm", d.width);
    weights.copyLinear(target + ".mlp.fc1", source + ".fc1", d.decoderFeedForward, d.width);
    weights.copyLinear(target + ".mlp.fc2", source + ".fc2", d.width, d.decoderFeedForward);
  }
  weights.copyNorm("norm", "model.decoder.layer_norm", d.width);
  nlohmann::json heads = nlohmann::json::array();
  // Alignment heads become [layer, head] pairs in the order given; an empty list is written as [].
  for (const auto& [layer, head] : d.alignmentHeads) heads.push_back({layer, head});
  writeCompiled(folder, "TextDecoder",
                {{"d_model", d.width},
                 {"heads", d.decoderHeads},
                 {"layers", d.decoderLayers},
                 {"ffn_dim", d.decoderFeedForward},
                 {"vocab_size", d.vocabularySize},
                 {"max_positions", d.targetPositions},
                 {"cache_length", kCacheLength},
                 {"encoder_length", d.sourcePositions},
                 {"alignment_heads", heads}},
                &platform::ml::TextDecoder::expectedDescription, weights);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw platform::ml::MLModelError(platform::ml::MLModelError::Case::modelNotFound,
                                     "Cannot read " + path.string());
  // Reads the whole file as bytes, with no text conversion.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json readJSON(const fs::path& path) {
  const auto text = readFile(path);
  try {
    // A parse error becomes invalidModel naming the file. A file that cannot be opened already
    // left readFile as modelNotFound.
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw platform::ml::MLModelError(platform::ml::MLModelError::Case::invalidModel,
                                     "Malformed " + path.string() + ": " + error.what());
  }
}

void writeJSON(const fs::path& path, const nlohmann::json& json) {
  // Indented by two spaces and ended with a newline, written through writeAtomically.
  platform::ml::writeAtomically(path, json.dump(2) + "\n");
}

}  // namespace

void writeWhisperModel(const WhisperDimensions& dimensions, const CheckpointTensors& tensors,
                       const fs::path& folder) {
  // Succeeds when the folder already exists. An exception from one model leaves the later ones
  // unwritten.
  fs::create_directories(folder);
  writeMelSpectrogram(dimensions, tensors, folder);
  writeAudioEncoder(dimensions, tensors, folder);
  writeTextDecoder(dimensions, tensors, folder);
}

void convertWhisperCheckpoint(const fs::path& checkpoint, const fs::path& folder) {
  const auto config = readJSON(checkpoint / "config.json");
  // A missing generation_config.json becomes an empty object, so the model gets no alignment
  // heads. A present but malformed one still throws.
  const auto generation = fs::exists(checkpoint / "generation_config.json")
                              ? readJSON(checkpoint / "generation_config.json")
                              : nlohmann::json::object();
  WhisperDimensions dimensions;
  try {
    // Only nlohmann::json exceptions are wrapped here; the MLModelError for a non-GELU or
    // scaled-embedding configuration passes through unchanged.
    dimensions = WhisperDimensions::fromJSON(config, generation);
  } catch (const nlohmann::json::exception& error) {
    throw platform::ml::MLModelError(
        platform::ml::MLModelError::Case::invalidModel,
        "Unexpected Whisper configuration in " + checkpoint.string() + ": " + error.what());
  }
  const SafeTensorsCheckpoint tensors(
      platform::ml::SafeTensorsFile::open(checkpoint / "model.safetensors"));
  writeWhisperModel(dimensions, tensors, folder);
  // The listed files are copied byte for byte after all three models are written, and only those
  // that exist. config.json is the checkpoint's own, not one rebuilt by configJSON.
  for (const char* name : kFilesBeside)
    if (fs::exists(checkpoint / name))
      platform::ml::writeAtomically(folder / name, readFile(checkpoint / name));
}

void makeRandomWhisperModel(const WhisperDimensions& dimensions, std::uint64_t seed,
                            const fs::path& folder) {
  // The RandomCheckpoint temporary lives until writeWhisperModel returns, which covers every
  // builder that refers to it.
  writeWhisperModel(dimensions, RandomCheckpoint(seed), folder);
  writeJSON(folder / "config.json", dimensions.configJSON());
  nlohmann::json heads = nlohmann::json::array();
  for (const auto& [layer, head] : dimensions.alignmentHeads) heads.push_back({layer, head});
  // Written in the same [[layer, head], …] form that fromJSON reads back.
  writeJSON(folder / "generation_config.json", {{"alignment_heads", heads}});
}

}  // namespace tools
