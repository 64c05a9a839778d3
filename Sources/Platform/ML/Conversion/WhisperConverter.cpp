/*
 * Turns checkpoint tensors into the three compiled networks of a model folder. buildModelFolder
 * drives one Walk through writeNetworks twice: a checking pass that only checks each tensor and
 * totals its elements, then a writing pass into a staged folder that reads the same tensors again
 * and reports progress against that total. Each network gets its own WeightsBuilder, which renames
 * tensors to the runtime's names, stacks attention projections, reorders convolutions and narrows
 * matrices to binary16 before handing them to writeCompiled. After the networks, a caller-supplied
 * step adds the files that sit beside them, and the staged folder is committed; write and memory
 * failures are rethrown as ConversionError.
 */
#include "Platform/ML/Conversion/WhisperConverter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "Platform/Concurrency/Cancellation.h"
#include "Platform/ML/AtomicFile.h"
#include "Platform/ML/Conversion/CheckpointFolder.h"
#include "Platform/ML/Conversion/ConversionError.h"
#include "Platform/ML/Conversion/StagedFolder.h"
#include "Platform/ML/MLModelError.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/Networks/AudioEncoder.h"
#include "Platform/ML/Networks/MelSpectrogram.h"
#include "Platform/ML/Networks/TextDecoder.h"
#include "Platform/ML/Ops/MelFilterBank.h"

namespace platform::ml {

namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;

namespace {

// The mel filter bank and MelSpectrogram's hyperparameters are built from these; with a hop of 160
// samples at 16000 Hz, one frame covers 10 ms.
constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
constexpr int kHopLength = 160;
// The engine's token context; a checkpoint with fewer learned positions gets a cache of as many.
constexpr int kCacheLength = 224;
// One walk over the tensors a model folder is built from: first checking every one of them, so
// that nothing is written for a checkpoint that cannot convert, then reading them for writing.
class Walk {
 public:
  // Holds references only, so the tensors and the options must outlive the Walk.
  Walk(const CheckpointTensors& tensors, const ConversionOptions& options)
      : tensors_(tensors), options_(options) {}

  bool writing() const { return writing_; }
  // Must follow a complete checking pass, because the progress divisor comes from total_, which
  // only that pass fills.
  void startWriting() { writing_ = true; }

  // Checks the tensor; when writing, returns its values and reports progress.
  std::optional<std::vector<float>> fetch(const std::string& name, const Shape& shape) {
    // Cancellation is honoured between tensors, not while a tensor is being read.
    stopIfAsked();
    // Checking comes first in both passes, so a missing or misshapen tensor throws during the
    // checking pass, before any folder is staged.
    tensors_.check(name, shape);
    const auto count = elementCount(name, shape);
    // In the checking pass, nothing is read. The empty result tells every builder method to skip
    // its work.
    if (!writing_) {
      total_ += count;
      return std::nullopt;
    }
    auto values = tensors_.floats(name, shape);
    done_ += count;
    // Writing the files and moving the folder into place count as a sixteenth more.
    if (options_.progress)
      options_.progress(static_cast<double>(done_) / (static_cast<double>(total_) * 17 / 16 + 1));
    return values;
  }

  // Called before each fetch and once more just before the commit.
  void stopIfAsked() const {
    if (options_.stopToken.stop_requested()) throw platform::CancellationError();
  }

  const CheckpointTensors& tensors() const { return tensors_; }

 private:
  const CheckpointTensors& tensors_;
  const ConversionOptions& options_;
  bool writing_ = false;
  // Elements counted by the checking pass; done_ counts the elements read so far in the writing
  // pass.
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
};

// The checkpoint tensors that a built tensor is made of, in order and of equal sizes.
using Sources = std::vector<std::string>;

// Uses the stream's default formatting (six significant digits) for the value named in a refusal.
std::string numberText(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Builds one compiled model's weights from checkpoint tensors (nothing while only checking).
// Weights that are not finite, or that binary16 cannot hold where they are narrowed to it, are
// refused by the name of the checkpoint tensor they come from.
class WeightsBuilder {
 public:
  // Each network gets a fresh builder and its own writer; all builders share the one Walk and its
  // progress counts.
  explicit WeightsBuilder(Walk& walk) : walk_(walk) {}

  // Float32 weights, kept as they are; computed ones have no `sources` and are not checked.
  void add(const std::string& name, const Shape& shape, const std::vector<float>& values,
           const Sources& sources = {}) {
    // In the checking pass, values are empty or were never fetched, so nothing is checked or
    // stored.
    if (!walk_.writing()) return;
    if (!sources.empty()) {
      const auto bad = std::find_if(values.begin(), values.end(),
                                    [](float value) { return !std::isfinite(value); });
      if (bad != values.end()) refuse(sources, values, bad - values.begin(), "finite numbers");
    }
    // Only reached in the writing pass, after every sourced value has proved finite.
    writer_.add<float>(name, shape, values);
  }
  // Matrices are kept in binary16, as Whisper's own checkpoints hold them, so nothing is lost
  // converting them: half the memory, and half the bytes each decoding step reads. The check
  // rides on the narrowing: magnitudes order as their bit patterns do, with infinity and the
  // NaNs above every finite half.
  void addMatrix(const std::string& name, const Shape& shape, const std::vector<float>& values,
                 const Sources& sources) {
    // Same early return as add: matrices are narrowed and checked only in the writing pass.
    if (!walk_.writing()) return;
    std::vector<Half> halves(values.size());
    // The sign bit is cleared before the comparison, so anything at or above infinity's pattern,
    // which includes every NaN, counts as not finite.
    const auto isFinite = [](std::uint16_t magnitude) {
      return magnitude < Half::infinity().bits();
    };
    std::uint16_t largest = 0;
    // A single pass narrows the values and tracks the largest magnitude. A float beyond 65504,
    // such as 70000, narrows to infinity and is caught here.
    std::transform(values.begin(), values.end(), halves.begin(), [&largest](float value) {
      const Half half(value);
      largest = std::max<std::uint16_t>(largest, half.bits() & 0x7FFFu);
      return half;
    });
    // The second scan runs only on failure. It finds the first bad half, whose index is also its
    // index in `values`.
    if (!isFinite(largest)) {
      const auto bad = std::find_if(halves.begin(), halves.end(),
                                    [&](Half half) { return !isFinite(half.bits() & 0x7FFFu); });
      // The message shows the original float32 value, not its narrowed half.
      refuse(sources, values, bad - halves.begin(),
             "finite numbers within binary16's range (±65504)");
    }
    writer_.add<Half>(name, shape, halves);
  }
  void copy(const std::string& target, const std::string& source, const Shape& shape) {
    // In the checking pass, fetch only checks, so add is never reached.
    if (const auto values = walk_.fetch(source, shape)) add(target, shape, *values, {source});
  }
  void copyMatrix(const std::string& target, const std::string& source, const Shape& shape) {
    if (const auto values = walk_.fetch(source, shape)) addMatrix(target, shape, *values, {source});
  }
  // A layer norm's weight and bias are both vectors of `width`.
  void copyNorm(const std::string& target, const std::string& source, int width) {
    copy(target + ".weight", source + ".weight", {width});
    copy(target + ".bias", source + ".bias", {width});
  }
  // The weight is narrowed to binary16; the bias stays float32.
  void copyLinear(const std::string& target, const std::string& source, int out, int in) {
    copyMatrix(target + ".weight", source + ".weight", {out, in});
    copy(target + ".bias", source + ".bias", {out});
  }
  // Projections stacked into one [parts·width, width] matrix; keys have no bias, so theirs is zero.
  void stackProjections(const std::string& target, const std::string& source,
                        std::initializer_list<const char*> parts, int width) {
    std::vector<float> weight, bias;
    Sources weightSources, biasSources;
    for (const char* part : parts) {
      const auto name = source + "." + part + "_proj";
      const auto w = walk_.fetch(name + ".weight", {width, width});
      // The checkpoint has no k bias. Width zeros are made in the writing pass, and nothing in the
      // checking pass, so no tensor is looked up for it.
      const auto b = std::string(part) == "k"
                         ? std::vector<float>(walk_.writing() ? width : 0, 0.0f)
                         : walk_.fetch(name + ".bias", {width});
      // Source names are kept in the same order as the parts, so refuse can map a row range back
      // to its tensor. The k bias is named even though it was never read.
      weightSources.push_back(name + ".weight");
      biasSources.push_back(name + ".bias");
      // Stops before dereferencing w and b, which are empty in the checking pass.
      if (!walk_.writing()) continue;
      weight.insert(weight.end(), w->begin(), w->end());
      bias.insert(bias.end(), b->begin(), b->end());
    }
    // Example: with width 8 and parts q, k, v, the weight is [24, 8] (rows 0–7 q, 8–15 k, 16–23
    // v), and bias entries 8–15 are zero.
    const auto rows = static_cast<std::int64_t>(parts.size()) * width;
    addMatrix(target + ".weight", {rows, width}, weight, weightSources);
    add(target + ".bias", {rows}, bias, biasSources);
  }
  // A [out, in, 3] convolution as [out, 3, in], so that one output step reads three whole rows.
  void copyConvolution(const std::string& target, const std::string& source, int out, int in) {
    // Element (o, i, k) moves from (o·in + i)·3 + k to (o·3 + k)·in + i. With in = 80, (0, 1, 2)
    // moves from index 5 to 161.
    if (const auto w = walk_.fetch(source + ".weight", {out, in, 3})) {
      std::vector<float> tapMajor(w->size());
      for (std::size_t o = 0; o < static_cast<std::size_t>(out); ++o)
        for (std::size_t i = 0; i < static_cast<std::size_t>(in); ++i)
          for (std::size_t k = 0; k < 3; ++k)
            tapMajor[(o * 3 + k) * static_cast<std::size_t>(in) + i] =
                (*w)[(o * static_cast<std::size_t>(in) + i) * 3 + k];
      addMatrix(target + ".weight", {out, 3, in}, tapMajor, {source + ".weight"});
    }
    // The bias is fetched in both passes, so it is checked before anything is written.
    copy(target + ".bias", source + ".bias", {out});
  }

  bool writing() const { return walk_.writing(); }
  const SafeTensorsWriter& writer() const { return writer_; }

 private:
  // Refuses element `index` of `values`, naming the source it came from.
  [[noreturn]] void refuse(const Sources& sources, const std::vector<float>& values,
                           std::ptrdiff_t index, const std::string& expected) const {
    // Sources are of equal size and every caller passes at least one, so each source owns `share`
    // consecutive values. Example: with stacked q, k, v of width 8, index 13 gives share 8 and
    // source 1, the k weight.
    const auto share = values.size() / sources.size();
    walk_.tensors().refuse(sources[static_cast<std::size_t>(index) / share], expected,
                           numberText(values[static_cast<std::size_t>(index)]));
  }

  Walk& walk_;
  // Collects this network's tensors until writeCompiled writes them out.
  SafeTensorsWriter writer_;
};

// The manifest's description is derived from the hyperparameters by the network's own describe
// function, and the result is written as <kind>.mlmodelc inside `folder`.
void writeCompiled(const fs::path& folder, const std::string& kind, nlohmann::json hyperparameters,
                   MLModelDescription (*describe)(const nlohmann::json&),
                   const WeightsBuilder& weights) {
  if (!weights.writing()) return;
  ModelManifest manifest;
  manifest.kind = kind;
  // describe must read the hyperparameters before they are moved into the manifest on the next
  // line.
  manifest.description = describe(hyperparameters);
  manifest.hyperparameters = std::move(hyperparameters);
  writeModelFolder(folder / (kind + ".mlmodelc"), manifest, weights.writer());
}

void writeMelSpectrogram(const WhisperDimensions& d, Walk& walk, const fs::path& folder) {
  WeightsBuilder weights(walk);
  // The filter bank is computed, not read from the checkpoint, so it has no sources and is not
  // checked; it is built only in the writing pass.
  if (weights.writing())
    weights.add("mel_filters", {d.melCount, kFftSize / 2 + 1},
                ops::melFilterBank(d.melCount, kFftSize, kSampleRate));
  // Twice the source positions, in 64 bits. Example: 1500 positions give 3000 frames and 3000·160
  // = 480000 samples, which is 30 s at 16000 Hz.
  const auto frames = 2 * std::int64_t{d.sourcePositions};
  writeCompiled(folder, "MelSpectrogram",
                {{"n_mels", d.melCount},
                 {"n_fft", kFftSize},
                 {"hop_length", kHopLength},
                 {"n_samples", frames * kHopLength},
                 {"n_frames", frames}},
                &MelSpectrogram::expectedDescription, weights);
}

void writeAudioEncoder(const WhisperDimensions& d, Walk& walk, const fs::path& folder) {
  WeightsBuilder weights(walk);
  // conv1 reads melCount channels and conv2 reads width channels; both produce width.
  weights.copyConvolution("conv1", "model.encoder.conv1", d.width, d.melCount);
  weights.copyConvolution("conv2", "model.encoder.conv2", d.width, d.width);
  weights.copy("positions", "model.encoder.embed_positions.weight", {d.sourcePositions, d.width});
  for (int i = 0; i < d.encoderLayers; ++i) {
    const std::string target = "layers." + std::to_string(i);
    const std::string source = "model.encoder.layers." + std::to_string(i);
    weights.copyNorm(target + ".attn_norm", source + ".self_attn_layer_norm", d.width);
    weights.stackProjections(target + ".attn.qkv", source + ".self_attn", {"q", "k", "v"}, d.width);
    weights.copyLinear(target + ".attn.out", source + ".self_attn.out_proj", d.width, d.width);
    weights.copyNorm(target + ".mlp_norm", source + ".final_layer_norm", d.width);
    weights.copyLinear(target + ".mlp.fc1", source + ".fc1", d.encoderFeedForward, d.width);
    weights.copyLinear(target + ".mlp.fc2", source + ".fc2", d.width, d.encoderFeedForward);
  }
  weights.copyNorm("norm", "model.encoder.layer_norm", d.width);
  writeCompiled(folder, "AudioEncoder",
                {{"n_mels", d.melCount},
                 {"n_frames", 2 * std::int64_t{d.sourcePositions}},
                 {"d_model", d.width},
                 {"heads", d.encoderHeads},
                 {"layers", d.encoderLayers},
                 {"ffn_dim", d.encoderFeedForward}},
                &AudioEncoder::expectedDescription, weights);
}

void writeTextDecoder(const WhisperDimensions& d, Walk& walk, const fs::path& folder) {
  WeightsBuilder weights(walk);
  // The token embedding is a matrix, so it is stored as binary16, shape [vocabularySize, width].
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
  // Each alignment head is written as a two-element [layer, head] array.
  for (const auto& [layer, head] : d.alignmentHeads) heads.push_back({layer, head});
  writeCompiled(folder, "TextDecoder",
                {{"d_model", d.width},
                 {"heads", d.decoderHeads},
                 {"layers", d.decoderLayers},
                 {"ffn_dim", d.decoderFeedForward},
                 {"vocab_size", d.vocabularySize},
                 {"max_positions", d.targetPositions},
                 {"cache_length", std::min(kCacheLength, d.targetPositions)},
                 {"encoder_length", d.sourcePositions},
                 {"alignment_heads", heads}},
                &TextDecoder::expectedDescription, weights);
}

[[noreturn]] void failWith(ConversionError::Case errorCase, const std::string& message) {
  throw ConversionError(errorCase, message);
}

// "out/" names the folder "out", not a nameless one inside it.
fs::path withoutTrailingSeparator(fs::path folder) {
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// The JSON is written indented by two spaces, ends with a newline, and goes through
// writeAtomically.
void writeJSON(const fs::path& path, const nlohmann::json& json) {
  writeAtomically(path, json.dump(2) + "\n");
}

// Both passes call this with the same dimensions and in the same order, so the checking pass
// totals exactly the tensors the writing pass reads.
void writeNetworks(const WhisperDimensions& dimensions, Walk& walk, const fs::path& folder) {
  writeMelSpectrogram(dimensions, walk, folder);
  writeAudioEncoder(dimensions, walk, folder);
  writeTextDecoder(dimensions, walk, folder);
}

// Checks every tensor, builds the folder beside `folder` with `writeBeside` adding the files
// next to the networks, and moves it into place.
template <class WriteBeside>
void buildModelFolder(const WhisperDimensions& dimensions, const CheckpointTensors& tensors,
                      const fs::path& folder, const ConversionOptions& options,
                      WriteBeside writeBeside) {
  // An existing target is refused, unless `force` is set, before any tensor is read.
  StagedFolder::checkTarget(folder, options.force);
  Walk walk(tensors, options);
  try {
    // The checking pass: every builder returns early, so nothing is written and the Walk only
    // totals the elements.
    writeNetworks(dimensions, walk, folder);
    // The staging folder is created only after every tensor has passed its checks.
    StagedFolder staged(folder);
    walk.startWriting();
    writeNetworks(dimensions, walk, staged.path());
    writeBeside(staged.path());
    // The last cancellation point: once the commit starts, the conversion runs to the end.
    walk.stopIfAsked();
    staged.commit(options.force);
  } catch (const MLModelError& error) {
    failWith(ConversionError::Case::cannotWrite, error.what());
  } catch (const std::bad_alloc&) {
    failWith(ConversionError::Case::outOfMemory,
             "Not enough memory to write the model folder " + folder.string());
  }
  // Reported only after the commit, so 1.0 means the folder is in place.
  if (options.progress) options.progress(1.0);
}

}  // namespace

void convertWhisperCheckpoint(const fs::path& checkpoint, const fs::path& folder,
                              const ConversionOptions& options) {
  // Stripped first, so the overlap check and the staging both see "out" for "out/".
  const auto target = withoutTrailingSeparator(folder);
  // Overlap is refused before the checkpoint folder is even read.
  CheckpointFolder::refuseOverlap(checkpoint, target);
  const CheckpointFolder source(checkpoint);
  buildModelFolder(source.dimensions(), source.tensors(), target, options,
                   [&](const fs::path& staged) { source.writeFilesInto(staged); });
  // The notice is given only after a successful conversion.
  if (!source.hasTokenizer() && options.notice)
    options.notice("No tokenizer files in " + checkpoint.string() +
                   ": the tokenizer will be fetched from the hub when the model is loaded");
}

void makeRandomWhisperModel(const WhisperDimensions& dimensions, std::uint64_t seed,
                            const fs::path& folder, const ConversionOptions& options) {
  // Dimensions given by the caller do not pass through fromJSON, so they are validated here before
  // anything is checked or staged.
  dimensions.validate();
  buildModelFolder(dimensions, RandomCheckpoint(seed), withoutTrailingSeparator(folder), options,
                   [&](const fs::path& staged) {
                     // The written config and alignment heads use the same [layer, head] pairs as
                     // the decoder's hyperparameters, so the folder describes itself the way a
                     // converted one does.
                     writeJSON(staged / "config.json", dimensions.configJSON());
                     nlohmann::json heads = nlohmann::json::array();
                     for (const auto& [layer, head] : dimensions.alignmentHeads)
                       heads.push_back({layer, head});
                     writeJSON(staged / "generation_config.json", {{"alignment_heads", heads}});
                   });
}

}  // namespace platform::ml
