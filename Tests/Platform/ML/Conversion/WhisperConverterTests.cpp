// The checkpoint converter: the model folder it writes, and the checkpoints it refuses with a
// message that names the file and the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "CheckpointCopies.h"
#include "Platform/ML/CaseName.h"
#include "Platform/ML/Conversion/ConversionError.h"
#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/SafeTensors.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;
using namespace conversiontests;

namespace {

// The three compiled networks that every converted model folder must contain.
const char* const kNetworks[] = {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc",
                                 "TextDecoder.mlmodelc"};

// A folder counts as loadable when each of the three networks loads and config.json is present.
void expectLoadable(const fs::path& folder) {
  for (const char* model : kNetworks)
    EXPECT_NO_THROW(MLModel::load(folder / model)) << folder / model;
  EXPECT_TRUE(fs::exists(folder / "config.json"));
}

TEST(WhisperConverter, WritesTheModelFolderWithTheTokenizerBesideIt) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  // The models folder does not exist yet, so the converter must create the parent folders as well.
  const auto output = folder.path() / "models" / "openai_whisper-tiny";
  ConversionOptions options;
  // Twice: a folder converted before is replaced when forced, read-only sources included.
  for (const bool force : {false, true}) {
    // The first pass writes into a missing folder without force; the second replaces the result of
    // the first.
    options.force = force;
    ASSERT_NO_THROW(convertWhisperCheckpoint(checkpoint, output, options));
  }
  expectLoadable(output);
  // These four files are copied byte for byte from the checkpoint.
  for (const char* name :
       {"config.json", "tokenizer.json", "tokenizer_config.json", "generation_config.json"})
    EXPECT_EQ(contentsOf(output / name), contentsOf(checkpoint / name)) << name;
  // The models folder holds only the model folder: no staging folder remains beside it.
  EXPECT_EQ(namesIn(folder.path() / "models"), std::vector<std::string>{"openai_whisper-tiny"})
      << "left behind beside the model folder";
  // No dot-named entry, such as a staging or temporary file, is left anywhere inside the model
  // folder.
  for (const auto& entry : fs::recursive_directory_iterator(output))
    EXPECT_FALSE(entry.path().filename().string().starts_with("."))
        << "left behind: " << entry.path();
}

// The decoder's cache holds the engine's token context, but never more columns than the
// checkpoint has learned positions: those could never be used, and the runtime refuses them.
TEST(WhisperConverter, TheDecodersCacheIsNoLongerThanItsLearnedPositions) {
  // With 100 learned positions the cache must have 100 columns; with 448 it must have 224, the
  // smaller of the two limits.
  for (const int positions : {100, 448}) {
    SCOPED_TRACE(positions);
    TemporaryFolder folder;
    auto dimensions = WhisperDimensions::tiny(/*vocabularySize=*/64);
    dimensions.targetPositions = positions;
    ASSERT_NO_THROW(makeRandomWhisperModel(dimensions, /*seed=*/5, folder.path()));
    const auto decoder = MLModel::load(folder.path() / "TextDecoder.mlmodelc");
    // at() throws if the decoder has no key_cache input, which fails the test.
    const auto& cache = decoder->modelDescription().inputDescriptionsByName.at("key_cache");
    EXPECT_EQ(cache.multiArrayConstraint->shape.back(), std::min(positions, 224));
  }
}

// Matrices, convolutions included, are kept in binary16 (half the memory, and each product reads
// half the bytes); the vectors and the positions stay float32.
TEST(WhisperConverter, KeepsTheNetworksMatricesInHalfPrecision) {
  TemporaryFolder folder;
  ASSERT_NO_THROW(convertWhisperCheckpoint(checkpointIn(folder), folder.path() / "model"));
  for (const char* network : {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
    const auto weights =
        SafeTensorsFile::open(folder.path() / "model" / network / "weights.safetensors");
    int matrices = 0;
    for (const auto& name : weights->names()) {
      const auto& view = weights->tensor(name);
      // Only tensors of two or more dimensions count as matrices, except positions, which must
      // stay float32 even though it has two dimensions.
      const bool matrix = view.shape.size() >= 2 && name != "positions";
      matrices += matrix;
      EXPECT_EQ(view.dtype, matrix ? SafeTensorDType::F16 : SafeTensorDType::F32)
          << network << " " << name;
    }
    // At least one matrix must be seen in each network, so a network that had no matrices could
    // not pass the check unnoticed.
    EXPECT_GT(matrices, 0) << network;
  }
}

// Half-precision checkpoints (as Whisper's own are) convert to the same values rounded once.
TEST(WhisperConverter, ReadsAFloat16Checkpoint) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  rewriteWeights(checkpoint, [](const std::string& name, const SafeTensorView& view,
                                SafeTensorsWriter& halves) {
    // Every tensor is rewritten as binary16 from its float32 values, so the checkpoint itself is
    // in half precision.
    const auto floats = view.floats();
    std::vector<Half> values(floats.begin(), floats.end());
    halves.add<Half>(name, view.shape, values);
  });

  ASSERT_NO_THROW(convertWhisperCheckpoint(checkpoint, folder.path() / "model"));
  expectLoadable(folder.path() / "model");
  const auto weights = SafeTensorsFile::open(folder.path() / "model" / "AudioEncoder.mlmodelc" /
                                             "weights.safetensors");
  // The expected values come from the original float32 checkpoint, not from the rewritten one.
  const auto expected = SafeTensorsFile::open(kTinyCheckpoint / "model.safetensors")
                            ->tensor("model.encoder.embed_positions.weight")
                            .floats();
  const auto converted = weights->tensor("positions").floats();
  ASSERT_EQ(converted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(converted[i], static_cast<float>(Half(expected[i]))) << "element " << i;
}

TEST(WhisperConverter, ACheckpointWithoutTokenizerConvertsWithOneNotice) {
  for (const bool withTokenizer : {true, false}) {
    TemporaryFolder folder;
    const auto checkpoint = checkpointIn(folder, nullptr, withTokenizer);
    std::vector<std::string> notices;
    ConversionOptions options;
    // Every notice line is collected, so both how many there are and their text can be checked.
    options.notice = [&](const std::string& line) { notices.push_back(line); };
    ASSERT_NO_THROW(convertWhisperCheckpoint(checkpoint, folder.path() / "model", options));
    expectLoadable(folder.path() / "model");
    if (withTokenizer) {
      EXPECT_TRUE(notices.empty());
    } else {
      // Without tokenizer files, exactly one notice is given, and it is a single line.
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("tokenizer will be fetched from the hub"), std::string::npos)
          << notices[0];
      EXPECT_EQ(notices[0].find('\n'), std::string::npos);
    }
  }
}

struct RefusedCase {
  const char* what;
  // merge_patch follows JSON merge patch, so a null value removes the field. For example, "width
  // missing" deletes d_model, and the message reports "found no value".
  nlohmann::json config;  // merged into the tiny checkpoint's
  const char* messagePart;
};

class WhisperConverterRefuses : public ::testing::TestWithParam<RefusedCase> {};

// Every refusal comes before anything is written: no model folder, nothing beside it.
TEST_P(WhisperConverterRefuses, ACheckpointItCannotRepresent) {
  const auto& c = GetParam();
  TemporaryFolder folder;
  auto config = tinyConfig();
  config.merge_patch(c.config);
  const auto checkpoint = checkpointIn(folder, &config);
  try {
    convertWhisperCheckpoint(checkpoint, folder.path() / "model");
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.errorCase(), ConversionError::Case::invalidCheckpoint) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
  }
  // Only the checkpoint is left in the parent: neither a model folder nor a staging folder.
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"checkpoint"});
}

// Each value passes earlier checks and fails a later one. For example, 2000000000 is within the
// int range, so the failure is the conv1 shape. With one decoder head, the checkpoint's alignment
// pair [1, 1] has a head index that is not below 1.
INSTANTIATE_TEST_SUITE_P(
    Table, WhisperConverterRefuses,
    ::testing::Values(
        RefusedCase{
            "another activation",
            {{"activation_function", "relu"}},
            "config.json: field \"activation_function\": expected \"gelu\", found \"relu\""},
        RefusedCase{"scaled embeddings",
                    {{"scale_embedding", true}},
                    "field \"scale_embedding\": expected false, found true"},
        RefusedCase{"width missing",
                    {{"d_model", nullptr}},
                    "config.json: field \"d_model\": expected a whole number from 1 to "
                    "2147483647, found no value"},
        RefusedCase{
            "width as text", {{"d_model", "8"}}, "field \"d_model\": expected a whole number"},
        // Once read into an int, this width printed as a negative shape.
        RefusedCase{"width beyond 32 bits",
                    {{"d_model", 3567587328u}},
                    "field \"d_model\": expected a whole number from 1 to 2147483647, found "
                    "3567587328"},
        RefusedCase{"huge width",
                    {{"d_model", 2000000000}},
                    "tensor \"model.encoder.conv1.weight\": expected shape [2000000000, 80, 3], "
                    "found [64, 80, 3]"},
        RefusedCase{"heads that do not divide the width",
                    {{"encoder_attention_heads", 3}},
                    "field \"encoder_attention_heads\": expected a divisor of d_model 64, found 3"},
        RefusedCase{"more layers than the tensors",
                    {{"decoder_layers", 3}},
                    "tensor \"model.decoder.layers.2.self_attn_layer_norm.weight\": expected "
                    "shape [64], found no such tensor"},
        RefusedCase{"another vocabulary",
                    {{"vocab_size", 51866}},
                    "tensor \"model.decoder.embed_tokens.weight\": expected shape [51866, 64]"},
        RefusedCase{"other mel bands",
                    {{"num_mel_bins", 128}},
                    "tensor \"model.encoder.conv1.weight\": expected shape [64, 128, 3], found "
                    "[64, 80, 3]"},
        RefusedCase{"alignment head beyond the heads",
                    {{"decoder_attention_heads", 1}},
                    "generation_config.json: field \"alignment_heads\": expected layers below 2 "
                    "and heads below 1, found [1, 1]"}),
    CaseNameOfWhat());

struct BrokenFileCase {
  const char* what;
  const char* file;
  std::function<void(const fs::path&)> breakIt;
  // The refusal case expected for this file; missing files are checkpointNotFound, and files that
  // are present but wrong are invalidCheckpoint.
  ConversionError::Case errorCase;
  const char* messagePart;
};

class WhisperConverterBrokenFile : public ::testing::TestWithParam<BrokenFileCase> {};

TEST_P(WhisperConverterBrokenFile, IsReportedByNameAndWritesNothing) {
  const auto& c = GetParam();
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  // The checkpoint's files are symlinks to the shared fixtures, so the link is removed first;
  // breakIt then writes a new file rather than through the link. The missing cases do nothing
  // after the removal.
  fs::remove(checkpoint / c.file);
  c.breakIt(checkpoint / c.file);
  try {
    convertWhisperCheckpoint(checkpoint, folder.path() / "model");
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.errorCase(), c.errorCase) << e.what();
    const std::string message = e.what();
    // The message must contain the full path of the broken file, not just its name.
    EXPECT_NE(message.find((checkpoint / c.file).string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
  }
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"checkpoint"});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  // ofstream creates the file or truncates an existing one; the temporary stream is closed at the
  // end of the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Nested far deeper than any configuration: deep enough to exhaust the stack of a recursive copy.
std::string deepJSON() {
  // 100000 opening brackets followed by 100000 closing ones are valid JSON, so only the nesting
  // depth can be refused.
  constexpr std::size_t kDepth = 100000;
  return std::string(kDepth, '[') + std::string(kDepth, ']');
}

// The tiny configuration with `field` holding `json` as it is written.
std::string configWith(const std::string& field, const std::string& json) {
  auto config = tinyConfig();
  config.erase(field);
  // The dump ends with the closing brace, so dropping it and appending a comma, the field and a
  // brace gives, for example, {"a":1,"d_model":[[...]]}. This needs the configuration to keep at
  // least one field after the erase.
  auto text = config.dump();
  text.pop_back();
  return text + ",\"" + field + "\":" + json + "}";
}

// A file of `size` bytes that takes no room on disk.
void writeSparse(const fs::path& path, std::uintmax_t size) {
  writeBytes(path, "");
  // resize_file fills the extension with zero bytes.
  fs::resize_file(path, size);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhisperConverterBrokenFile,
    ::testing::Values(
        BrokenFileCase{"missing configuration", "config.json", [](const fs::path&) {},
                       ConversionError::Case::checkpointNotFound, "No such file or directory"},
        BrokenFileCase{"configuration not JSON", "config.json",
                       [](const fs::path& p) { writeBytes(p, "{\"d_model\": 8,"); },
                       ConversionError::Case::invalidCheckpoint,
                       "expected JSON, found a syntax error at byte"},
        BrokenFileCase{"missing weights", "model.safetensors", [](const fs::path&) {},
                       ConversionError::Case::checkpointNotFound, "No such file or directory"},
        BrokenFileCase{"truncated weights", "model.safetensors",
                       [](const fs::path& p) {
                         // The first 5000 bytes of the real weights file, cut off part-way.
                         writeBytes(
                             p, contentsOf(kTinyCheckpoint / "model.safetensors").substr(0, 5000));
                       },
                       ConversionError::Case::invalidCheckpoint, "Malformed weights file"},
        BrokenFileCase{"alignment heads not pairs", "generation_config.json",
                       [](const fs::path& p) { writeBytes(p, R"({"alignment_heads": [[0]]})"); },
                       ConversionError::Case::invalidCheckpoint,
                       "field \"alignment_heads\": expected [layer, head] pairs of whole numbers, "
                       "found [0]"},
        BrokenFileCase{"configuration nested too deep", "config.json",
                       [](const fs::path& p) { writeBytes(p, deepJSON()); },
                       ConversionError::Case::invalidCheckpoint,
                       "expected JSON nested at most 512 levels deep"},
        BrokenFileCase{"width nested too deep", "config.json",
                       [](const fs::path& p) { writeBytes(p, configWith("d_model", deepJSON())); },
                       ConversionError::Case::invalidCheckpoint,
                       "expected JSON nested at most 512 levels deep"},
        BrokenFileCase{
            "activation nested too deep", "config.json",
            [](const fs::path& p) { writeBytes(p, configWith("activation_function", deepJSON())); },
            ConversionError::Case::invalidCheckpoint,
            "expected JSON nested at most 512 levels deep"},
        BrokenFileCase{
            "alignment heads nested too deep", "generation_config.json",
            [](const fs::path& p) { writeBytes(p, "{\"alignment_heads\": " + deepJSON() + "}"); },
            ConversionError::Case::invalidCheckpoint,
            "expected JSON nested at most 512 levels deep"},
        // Past their bounds, but only by padding that a reader would otherwise accept.
        BrokenFileCase{"configuration beyond its bound", "config.json",
                       [](const fs::path& p) {
                         // 4 << 20 is 4194304 spaces, so the total is the bound plus the
                         // configuration's length. The message is matched only on its leading
                         // digits, because the exact size depends on that length.
                         writeBytes(p, tinyConfig().dump() + std::string(4 << 20, ' '));
                       },
                       ConversionError::Case::invalidCheckpoint,
                       "expected a file of at most 4194304 bytes, found 4194"},
        BrokenFileCase{"tokenizer beyond its bound", "tokenizer.json",
                       [](const fs::path& p) { writeSparse(p, (64 << 20) + 1); },
                       ConversionError::Case::invalidCheckpoint,
                       "expected a file of at most 67108864 bytes, found 67108865"},
        BrokenFileCase{"configuration a folder", "config.json",
                       [](const fs::path& p) { fs::create_directory(p); },
                       ConversionError::Case::invalidCheckpoint,
                       "expected a regular file, found a folder"}),
    CaseNameOfWhat());

// The checkpoint's files are read once, before anything is written: a checkpoint removed while
// its weights convert (a download racing another) still gives a whole model folder.
TEST(WhisperConverter, KeepsTheFilesItReadWhenTheCheckpointGoes) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  const auto output = folder.path() / "model";
  const char* const kept[] = {"config.json", "generation_config.json", "tokenizer.json",
                              "tokenizer_config.json"};
  std::map<std::string, std::string> contents;
  for (const char* name : kept) contents[name] = contentsOf(checkpoint / name);
  ConversionOptions options;
  // Every progress report removes the whole checkpoint, so every read after the first report would
  // find nothing.
  options.progress = [&](double) { fs::remove_all(checkpoint); };
  std::vector<std::string> notices;
  options.notice = [&](const std::string& line) { notices.push_back(line); };
  ASSERT_NO_THROW(convertWhisperCheckpoint(checkpoint, output, options));
  // Confirms that the checkpoint really was removed during the conversion.
  ASSERT_FALSE(fs::exists(checkpoint));
  expectLoadable(output);
  for (const char* name : kept) EXPECT_TRUE(contentsOf(output / name) == contents[name]) << name;
  // No notice appears, because the tokenizer was read before the checkpoint was removed; it was
  // not treated as missing.
  EXPECT_EQ(notices, std::vector<std::string>{});
}

struct WeightCase {
  const char* what;
  const char* tensor;
  double value;
  const char* messagePart;  // empty: the checkpoint converts
  bool float64 = false;     // the tensor is stored as float64, else as float32
};

class WhisperConverterWeights : public ::testing::TestWithParam<WeightCase> {};

// Weights that are not numbers, or that binary16 cannot hold where the converter narrows to it,
// or float64 weights that binary32 cannot hold, are refused by the tensor's name; float32 weights
// keep their range.
TEST_P(WhisperConverterWeights, AreRefusedUnlessRepresentable) {
  const auto& c = GetParam();
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  rewriteWeights(checkpoint, [&](const std::string& name, const SafeTensorView& view,
                                 SafeTensorsWriter& changed) {
    const auto values = view.floats();
    // Every other tensor is written back as float32 with its values unchanged.
    if (name != c.tensor) return changed.add<float>(name, view.shape, values);
    std::vector<double> wide(values.begin(), values.end());
    // Only the middle element of the chosen tensor is replaced by the case's value.
    wide[wide.size() / 2] = c.value;
    if (c.float64) return changed.add<double>(name, view.shape, wide);
    // Stored as float32, the value is narrowed first; NaN, infinities and values such as 1e6 or
    // -70000 survive the narrowing.
    changed.add<float>(name, view.shape, std::vector<float>(wide.begin(), wide.end()));
  });

  const auto model = folder.path() / "model";
  // An empty messagePart means the checkpoint must convert and load.
  if (std::string(c.messagePart).empty()) {
    ASSERT_NO_THROW(convertWhisperCheckpoint(checkpoint, model));
    expectLoadable(model);
    return;
  }
  try {
    convertWhisperCheckpoint(checkpoint, model);
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.errorCase(), ConversionError::Case::invalidCheckpoint) << e.what();
    const std::string message = e.what();
    // The message must name the weights file and the tensor as the checkpoint names it, for
    // example ".../model.safetensors: tensor \"model.encoder.conv2.weight\": ".
    EXPECT_NE(message.find((checkpoint / "model.safetensors").string() + ": tensor \"" + c.tensor +
                           "\": "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
  }
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"checkpoint"});
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr bool kFloat64 = true;

// In binary16 the largest finite value is 65504 and the next step would be 65536, so the halfway
// point is 65520. 65519 rounds down to 65504 and is accepted, while 65520 rounds up out of range
// and is refused. Tensors kept as float32 accept 1e6, or -3e38 from float64.
INSTANTIATE_TEST_SUITE_P(
    Table, WhisperConverterWeights,
    ::testing::Values(
        WeightCase{"not a number in a norm", "model.encoder.layer_norm.bias", kNaN,
                   "expected finite numbers, found nan"},
        WeightCase{"infinity in positions", "model.decoder.embed_positions.weight", -kInfinity,
                   "expected finite numbers, found -inf"},
        WeightCase{"infinity in a matrix", "model.decoder.layers.0.fc1.weight", kInfinity,
                   "expected finite numbers within binary16's range (±65504), found inf"},
        WeightCase{"beyond binary16 in a matrix", "model.decoder.embed_tokens.weight", 1e6f,
                   "expected finite numbers within binary16's range (±65504), found 1e+06"},
        // Stacked with the query and key projections, yet named as the checkpoint has it.
        WeightCase{"beyond binary16 in a stacked projection",
                   "model.decoder.layers.1.encoder_attn.v_proj.weight", -70000.0f,
                   "within binary16's range (±65504), found -70000"},
        WeightCase{"beyond binary16 in a convolution", "model.encoder.conv2.weight", 65520.0f,
                   "within binary16's range (±65504), found 65520"},
        WeightCase{"rounding to binary16's largest", "model.encoder.conv1.weight", 65519.0f, ""},
        WeightCase{"beyond binary16 where float32 is kept", "model.encoder.embed_positions.weight",
                   1e6, ""},
        WeightCase{"beyond binary32 in float64 where float32 is kept",
                   "model.encoder.embed_positions.weight", 1e300,
                   "expected finite numbers within binary32's range (±3.40282e+38), found 1e+300",
                   kFloat64},
        WeightCase{"beyond binary32 in a float64 matrix", "model.decoder.layers.0.fc1.weight",
                   -1e39, "within binary32's range (±3.40282e+38), found -1e+39", kFloat64},
        WeightCase{"not a number in float64", "model.encoder.layer_norm.bias", kNaN,
                   "expected finite numbers, found nan", kFloat64},
        WeightCase{"infinity in a float64 matrix", "model.encoder.conv1.weight", -kInfinity,
                   "within binary16's range (±65504), found -inf", kFloat64},
        WeightCase{"within binary32 in float64 where float32 is kept",
                   "model.decoder.embed_positions.weight", -3e38, "", kFloat64}),
    CaseNameOfWhat());

TEST(WhisperConverter, AMissingOrFileCheckpointIsNamedForWhatItIs) {
  TemporaryFolder folder;
  const auto file = folder.write("checkpoint.json", "{}");
  // One path that does not exist and one that is a regular file, each with its own wording.
  const std::pair<fs::path, std::string> cases[] = {{folder.path() / "absent", "does not exist"},
                                                    {file, "is not a folder"}};
  for (const auto& [checkpoint, messagePart] : cases) {
    try {
      convertWhisperCheckpoint(checkpoint, folder.path() / "model");
      // ADD_FAILURE, unlike FAIL, does not return, so the second case still runs after the first
      // one fails.
      ADD_FAILURE() << "converted " << checkpoint;
    } catch (const ConversionError& e) {
      EXPECT_EQ(e.errorCase(), ConversionError::Case::checkpointNotFound);
      // The message must read as the path, a space, then the reason, for example ".../absent does
      // not exist".
      EXPECT_NE(std::string(e.what()).find(checkpoint.string() + " " + messagePart),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
