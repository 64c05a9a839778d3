// The checkpoint converter: the model folder it writes, and the checkpoints it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "CaseName.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLModelError.h"
#include "Support/Files/TemporaryFolder.h"
#include "tools/WhisperConverter.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(QUIBRANT_FIXTURES_DIR);
const fs::path kTinyCheckpoint = kFixtures / "whisper" / "tiny-random-80";
const fs::path kTokenizer = kFixtures / "tokenizers" / "whisper-multilingual";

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
  // Twice: a folder converted before is replaced file by file, read-only sources included.
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_NO_THROW(tools::convertWhisperCheckpoint(checkpoint, output));
  for (const char* model :
       {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"})
    EXPECT_NO_THROW(MLModel::load(output / model)) << model;
  for (const char* name :
       {"config.json", "tokenizer.json", "tokenizer_config.json", "generation_config.json"})
    EXPECT_EQ(contentsOf(output / name), contentsOf(checkpoint / name)) << name;
  for (const auto& entry : fs::directory_iterator(output))
    EXPECT_FALSE(entry.path().filename().string().starts_with("."))
        << "left behind: " << entry.path();
}

struct RefusedCase {
  const char* what;
  nlohmann::json config;  // merged into the tiny checkpoint's
  const char* messagePart;
};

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
  try {
    tools::convertWhisperCheckpoint(checkpoint, folder.path() / "model");
    FAIL() << "converted";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::invalidModel) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(folder.path() / "model" / "config.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhisperConverterRefuses,
    ::testing::Values(
        RefusedCase{"another activation", {{"activation_function", "relu"}}, "not relu"},
        RefusedCase{"scaled embeddings", {{"scale_embedding", true}}, "with scaled embeddings"},
        RefusedCase{"width missing", {{"d_model", nullptr}}, "Unexpected Whisper configuration"}),
    CaseNameOfWhat());

TEST(WhisperConverter, MissingConfigurationIsModelNotFound) {
  TemporaryFolder folder;
  const auto checkpoint = checkpointIn(folder);
  fs::remove(checkpoint / "config.json");
  try {
    tools::convertWhisperCheckpoint(checkpoint, folder.path() / "model");
    FAIL() << "converted";
  } catch (const MLModelError& e) {
    EXPECT_EQ(e.errorCase(), MLModelError::Case::modelNotFound);
    EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
  }
}

}  // namespace
