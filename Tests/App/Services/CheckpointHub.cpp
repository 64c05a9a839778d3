/*
 * Builds a throwaway hub repository for the Whisper fixture in a temporary folder and serves it
 * with a test server, or converts it locally. The constructor links the fixture's config,
 * tokenizer and weights into models/openai/whisper-base under the folder, or writes altered
 * weights there instead, and only then starts the server rooted at the folder. rangesOfTheWeights
 * reads the server's request log afterwards, so it shows what a download asked for.
 */
#include "CheckpointHub.h"

#include <algorithm>
#include <span>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/SafeTensors.h"

namespace quibrant::test {

namespace fs = std::filesystem;

namespace {

// Comes from a build definition; every fixture path below is relative to it.
const fs::path fixtures = QUIBRANT_FIXTURES_DIR;

}  // namespace

void writeOneTokenWeights(const fs::path& file, std::int64_t token) {
  // Used as a row index into the token embeddings, as `token` is, so both must be below that
  // table's row count.
  constexpr std::int64_t endOfText = 50257;
  // Start, language, task and first timestamp take positions 0 to 3; the token sampled at 3
  // is the first of the text.
  constexpr std::int64_t firstSampledPosition = 3;
  // The two directions; each carries a position, and a logit through the tied embeddings.
  constexpr std::size_t saysToken = 0, saysEnd = 1;
  // Far beyond the embeddings' own size (about 0.5), and small enough for half precision.
  constexpr float positionLength = 100;
  // A normalised direction is about 7.9 long, so the margin is about 32: log-probabilities of 0.
  constexpr float normGain = 4;

  const auto source =
      platform::ml::SafeTensorsFile::open(fixtures / "whisper/tiny-random-80/model.safetensors");
  platform::ml::SafeTensorsWriter writer;
  for (const auto& name : source->names()) {
    const auto& tensor = source->tensor(name);
    // A mutable copy, so that `row` can edit rows in place before the tensor is written back.
    std::vector<float> values = tensor.floats();
    const auto width = static_cast<std::size_t>(tensor.shape.back());
    // Every dimension but the last counts as rows, so a one-dimensional tensor such as a norm
    // weight is a single row.
    const auto rows = values.size() / width;
    const auto row = [&](std::size_t r) { return std::span(values).subspan(r * width, width); };
    const bool decoderLayer = name.starts_with("model.decoder.layers.");
    if (name == "model.decoder.embed_tokens.weight") {
      // Clearing both directions in every row first leaves `token` and end-of-text as the only
      // rows that read them.
      for (std::size_t r = 0; r < rows; ++r) row(r)[saysToken] = row(r)[saysEnd] = 0;
      row(static_cast<std::size_t>(token))[saysToken] = 1;
      row(endOfText)[saysEnd] = 1;
    } else if (name == "model.decoder.embed_positions.weight") {
      for (std::size_t r = 0; r < rows; ++r) {
        std::ranges::fill(row(r), 0.0f);
        // Position 3 gets 100 along saysToken; every other position, 0 to 2 included, gets 100
        // along saysEnd.
        row(r)[r == firstSampledPosition ? saysToken : saysEnd] = positionLength;
      }
    } else if (name == "model.decoder.layer_norm.weight") {
      std::ranges::fill(values, 0.0f);
      // Every other coordinate of the final norm becomes 0, so its output holds only the two
      // directions.
      values[saysToken] = values[saysEnd] = normGain;
    } else if (name == "model.decoder.layer_norm.bias" ||
               (decoderLayer && (name.find(".out_proj.") != std::string::npos ||
                                 name.find(".fc2.") != std::string::npos))) {
      // With the attention output and second feed-forward projections zeroed, weights and biases
      // alike, each layer adds nothing to the residual stream.
      std::ranges::fill(values, 0.0f);
    }
    // Every tensor is written back under its own name and shape, changed or not, so the checkpoint
    // stays complete.
    writer.add<float>(name, tensor.shape, std::span<const float>(values));
  }
  writer.write(file);
}

CheckpointHub::CheckpointHub(std::optional<std::int64_t> onlyToken)
    : repository_(root_.path() / "models" / "openai" / "whisper-base") {
  fs::create_directories(repository_);
  for (const char* name : {"config.json", "generation_config.json"}) {
    // Links rather than copies, so the fixtures themselves are never changed.
    fs::create_symlink(fixtures / "whisper" / "tiny-random-80" / name, repository_ / name);
  }
  if (onlyToken) {
    writeOneTokenWeights(repository_ / "model.safetensors", *onlyToken);
  } else {
    fs::create_symlink(fixtures / "whisper/tiny-random-80/model.safetensors",
                       repository_ / "model.safetensors");
  }
  for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
    fs::create_symlink(fixtures / "tokenizers" / "whisper-multilingual" / name, repository_ / name);
  }
  // Started last, once every file is in place, and rooted at the folder, so a request for
  // models/openai/whisper-base reaches the repository.
  server_ = std::make_unique<testsupport::HubTestServer>(root_.path());
}

std::vector<std::string> CheckpointHub::rangesOfTheWeights() const {
  std::vector<std::string> ranges;
  for (const auto& request : server_->requests()) {
    // Only GET requests for the weights count; requests for other files and other methods are
    // skipped.
    if (request.method == "GET" && request.path.ends_with("model.safetensors")) {
      // Kept in request order, so a full download followed by resumed ranges reads as, for
      // example, {"none", "bytes=…"}.
      ranges.push_back(request.headers.value("Range").value_or("none"));
    }
  }
  return ranges;
}

void CheckpointHub::install(const fs::path& modelFolder) const {
  // Reads the repository folder directly, so the server sees no request.
  platform::ml::convertWhisperCheckpoint(repository_, modelFolder);
}

}  // namespace quibrant::test
