// The checkpoint converter: the model folder it writes, and the checkpoints it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "CaseName.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/Conversion/ConversionError.h"
#include "Support/Files/TemporaryFolder.h"
#include "Platform/ML/Conversion/WhisperConverter.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(QUIBRANT_FIXTURES_DIR);
const fs::path kTinyCheckpoint = kFixtures / "whisper" / "tiny-random-80";
const fs::path kTokenizer = kFixtures / "tokenizers" / "whisper-multilingual";

// Reads the whole file in binary, so byte comparisons see line endings unchanged; a file that
// cannot be opened reads as an empty string.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tiny checkpoint with the multilingual tokenizer files beside it, all links to the
// read-only fixtures; `config` replaces its config.json when given.
fs::path checkpointIn(const TemporaryFolder& folder, const nlohmann::json* config = nullptr) {
  const auto checkpoint = folder.path() / "checkpoint";
  fs::create_directories(checkpoint);
  for (const char* name : {"generation_config.json", "model.safetensors"})
    fs::create_symlink(kTinyCheckpoint / name, checkpoint / name);
  for (const char* name : {"tokenizer.json", "tokenizer_config.json"})
    fs::create_symlink(kTokenizer / name, checkpoint / name);
  // A given config is written as a real file so the converter reads the merged one; otherwise it
  // is linked like the other files.
  if (config)
    folder.write("checkpoint/config.json", config->dump());
  else
    fs::create_symlink(kTinyCheckpoint / "config.json", checkpoint / "config.json");
  return checkpoint;
}

TEST(WhisperConverter, WritesTheModelFolderWithTheTokenizerBesideIt) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  const auto output = folder.path() / "openai_whisper-tiny";
  // Twice: a folder converted before is replaced when forced, read-only sources included.
  ConversionOptions options;
  // The first pass creates the output folder and the second, forced, must replace it while the
  // sources are still links into the read-only fixtures.
  for (const bool force : {false, true}) {
    options.force = force;
    ASSERT_NO_THROW(platform::ml::convertWhisperCheckpoint(checkpoint, output, options));
  }
  for (const char* model :
       {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"})
    EXPECT_NO_THROW(MLModel::load(output / model)) << model;
  // The four files must come through byte for byte, config.json included.
  for (const char* name :
       {"config.json", "tokenizer.json", "tokenizer_config.json", "generation_config.json"})
    EXPECT_EQ(contentsOf(output / name), contentsOf(checkpoint / name)) << name;
  // Nothing whose name starts with a dot may remain in the output once conversion ends.
  for (const auto& entry : fs::directory_iterator(output))
    EXPECT_FALSE(entry.path().filename().string().starts_with("."))
        << "left behind: " << entry.path();
}

struct RefusedCase {
  const char* what;
  // merge_patch follows JSON Merge Patch, so a null here removes the key, which is how "width
  // missing" drops d_model.
  nlohmann::json config;  // merged into the tiny checkpoint's
  const char* messagePart;
};

// Lets the test output name a case by its `what` instead of dumping its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.what;
}

class WhisperConverterRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WhisperConverterRefuses, ACheckpointItCannotRepresent) {
  const auto& c = GetParam();
  TemporaryFolder folder;
  auto config = nlohmann::json::parse(contentsOf(kTinyCheckpoint / "config.json"));
  config.merge_patch(c.config);
  const auto checkpoint = checkpointIn(folder, &config);
  // The converter must throw ConversionError with invalidCheckpoint, its message must contain the
  // expected part, and no output folder may be left.
  try {
    platform::ml::convertWhisperCheckpoint(checkpoint, folder.path() / "model");
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    EXPECT_EQ(e.errorCase(), ConversionError::Case::invalidCheckpoint) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(folder.path() / "model"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhisperConverterRefuses,
    ::testing::Values(
        RefusedCase{"another activation",
                    {{"activation_function", "relu"}},
                    "config.json: field \"activation_function\": expected \"gelu\", found \"relu\""},
        RefusedCase{"scaled embeddings",
                    {{"scale_embedding", true}},
                    "field \"scale_embedding\": expected false, found true"},
        RefusedCase{"width missing",
                    {{"d_model", nullptr}},
                    "config.json: field \"d_model\": expected a whole number from 1 to "
                    "2147483647, found no value"}),
    CaseNameOfWhat());

TEST(WhisperConverter, MissingConfigurationIsModelNotFound) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  // fs::remove deletes the link itself, not the fixture it points at.
  fs::remove(checkpoint / "config.json");
  try {
    platform::ml::convertWhisperCheckpoint(checkpoint, folder.path() / "model");
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    // A missing config.json counts as a checkpoint not found rather than an invalid one, and the
    // message still names the file.
    EXPECT_EQ(e.errorCase(), ConversionError::Case::checkpointNotFound);
    EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
  }
}

}  // namespace
