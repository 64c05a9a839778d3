// The Whisper networks against what the public reference implementation computes for the same
// checkpoints, and the decoder's key-value cache contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

#include "Platform/ML/Conversion/WhisperConverter.h"
#include "Platform/ML/Kernels/DnnlMatmul.h"
#include "Platform/ML/Kernels/Threads.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/SafeTensors.h"
#include "Support/Files/TemporaryFolder.h"
#include "ThreadCountGuard.h"
#include "WhisperModelFixture.h"

using testsupport::TemporaryFolder;

using namespace platform::ml;
namespace fs = std::filesystem;

namespace {

// Largest absolute difference over the largest absolute reference value.
constexpr double kFilterBankTolerance = 1e-5;
constexpr double kFeatureTolerance = 2e-3;
// Any unit but cpuOnly: the decoder's int8 vocabulary, MLP and self-attention matrices, binary16
// cross keys and int8 cross values, the encoder's bfloat16 matrices.
constexpr double kReducedPrecisionTolerance = 1e-2;

const fs::path kTinyCheckpoint = fs::path(QUIBRANT_FIXTURES_DIR) / "whisper" / "tiny-random-80";

// Takes the largest absolute difference and divides it by the largest absolute reference value.
// For example, reference {2, -4} and actual {2.1, -4} give 0.1 / 4 = 0.025. Only reference.size()
// elements are read, so actual must be at least as long.
double relativeError(std::span<const float> actual, std::span<const float> reference) {
  double difference = 0, scale = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    difference = std::max(difference, std::abs(static_cast<double>(actual[i]) - reference[i]));
    scale = std::max(scale, std::abs(static_cast<double>(reference[i])));
  }
  return std::isnan(difference) ? INFINITY : difference / scale;
}

// out[columns, rows] = in[rows, columns].
std::vector<float> transposed(const std::vector<float>& in, std::size_t rows, std::size_t columns) {
  std::vector<float> out(in.size());
  // For example, with rows 2 and columns 3, in[1 * 3 + 2] lands at out[2 * 2 + 1] = out[5].
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < columns; ++c) out[c * rows + r] = in[r * columns + c];
  return out;
}

// The tiny fixture is always checked first. Any further folders come from the environment
// variable, separated by colons, with empty entries dropped: "a::b" adds a and b.
std::vector<fs::path> referenceCheckpoints() {
  std::vector<fs::path> folders = {kTinyCheckpoint};
  if (const char* extra = std::getenv("TELVARI_REFERENCE_MODELS")) {
    std::stringstream list(extra);
    for (std::string folder; std::getline(list, folder, ':');)
      if (!folder.empty()) folders.emplace_back(folder);
  }
  return folders;
}

// Rewrites the weights of a converted network with every binary16 tensor widened to float32, as
// the converter once wrote the encoder's.
void widenWeights(const fs::path& network) {
  const auto path = network / kModelWeightsName;
  SafeTensorsWriter writer;
  {
    const auto weights = SafeTensorsFile::open(path);
    for (const auto& name : weights->names()) {
      const auto& view = weights->tensor(name);
      // Only binary16 tensors change type; every other tensor keeps its dtype, shape and bytes.
      if (view.dtype == SafeTensorDType::F16)
        writer.add<float>(name, view.shape, view.floats());
      else
        writer.add(name, view.dtype, view.shape, view.bytes);
    }
  }
  writer.write(path);
}

// Converts the checkpoint into a temporary folder and loads the networks. It then checks each
// stage in turn: filter bank, log-mel, encoder output, then the decoder's logits and alignment
// weights. Each stage is fed the networks' own output of the stage before, not the reference's, so
// the differences of earlier stages carry forward.
void checkAgainstReference(const fs::path& checkpoint, bool widenedEncoder = false) {
  SCOPED_TRACE(checkpoint.string());
  TemporaryFolder output;
  platform::ml::convertWhisperCheckpoint(checkpoint, output.path());
  if (widenedEncoder) widenWeights(output.path() / "AudioEncoder.mlmodelc");
  const auto models = WhisperModels::load(output.path());
  const auto reference = SafeTensorsFile::open(checkpoint / "reference.safetensors");
  const auto& logMelReference = reference->tensor("log_mel");
  // log_mel is [mels, frames]. The mel count picks the reference bank by name, e.g. 80 gives
  // "mel_filters_80".
  const auto melCount = logMelReference.shape[0];
  const auto frames = logMelReference.shape[1];

  const auto filters =
      SafeTensorsFile::open(output.path() / "MelSpectrogram.mlmodelc" / kModelWeightsName);
  EXPECT_LE(relativeError(filters->tensor("mel_filters").floats(),
                          reference->tensor("mel_filters_" + std::to_string(melCount)).floats()),
            kFilterBankTolerance);

  // The reference samples are copied into a float32 array of the reference's shape, so the copy
  // relies on the element counts matching.
  const auto audio = std::make_shared<MLMultiArray>(reference->tensor("audio").shape,
                                                    MLMultiArrayDataType::float32);
  const auto samples = reference->tensor("audio").elements<float>();
  std::copy(samples.begin(), samples.end(), audio->span<float>().begin());
  const auto mel = models.mel(audio);
  EXPECT_LE(relativeError(floatsOf(*mel), logMelReference.floats()), kFeatureTolerance)
      << "log-mel";

  const auto encoded = models.encode(mel);
  const auto& encoderReference = reference->tensor("encoder_output");
  const auto positions = static_cast<std::size_t>(encoderReference.shape[0]);
  const auto width = static_cast<std::size_t>(encoderReference.shape[1]);
  // The converted encoder's output is [width, positions] while the reference is [positions,
  // width], hence the transpose with rows = width.
  EXPECT_LE(
      relativeError(transposed(floatsOf(*encoded), width, positions), encoderReference.floats()),
      kFeatureTolerance)
      << "encoder output";
  // Each encoder position covers two mel frames, e.g. 3000 frames give 1500 positions. A failed
  // ASSERT here returns only from this helper.
  ASSERT_EQ(frames, 2 * static_cast<std::int64_t>(positions));

  const auto tokens = reference->tensor("tokens").elements<std::int32_t>();
  std::vector<float> logits, alignment;
  // One decoder session is fed the tokens one at a time, and each step's output is appended. The
  // concatenation then lines up step after step with the reference's flattened logits and weights.
  DecoderSteps decoding(*models.textDecoder, encoded);
  for (std::int32_t token : tokens) {
    const auto output = decoding.step(token);
    logits.insert(logits.end(), output.logits.begin(), output.logits.end());
    alignment.insert(alignment.end(), output.alignment.begin(), output.alignment.end());
  }
  EXPECT_LE(relativeError(logits, reference->tensor("logits").floats()), kFeatureTolerance)
      << "logits";
  // The sizes must agree before comparing, since relativeError reads as many values from the
  // result as the reference holds.
  ASSERT_EQ(alignment.size(), reference->tensor("alignment_weights").floats().size());
  EXPECT_LE(relativeError(alignment, reference->tensor("alignment_weights").floats()),
            kFeatureTolerance)
      << "alignment weights";
}

// Every step's logits and alignment weights, one after the other.
struct Decoding {
  // Each step's vector is appended in turn, so element k of step s sits at s times the step's
  // length plus k.
  std::vector<float> logits, alignment;
};

// Builds a fresh DecoderSteps on every call, so each decoding starts from an empty cache and two
// calls with the same inputs are comparable.
Decoding decode(const MLModel& decoder, const std::shared_ptr<MLMultiArray>& encoderOutput,
                std::span<const std::int32_t> tokens) {
  Decoding decoding;
  DecoderSteps steps(decoder, encoderOutput);
  for (std::int32_t token : tokens) {
    const auto output = steps.step(token);
    decoding.logits.insert(decoding.logits.end(), output.logits.begin(), output.logits.end());
    decoding.alignment.insert(decoding.alignment.end(), output.alignment.begin(),
                              output.alignment.end());
  }
  return decoding;
}

// The most likely token of each step.
std::vector<std::size_t> argmaxes(const std::vector<float>& logits, std::size_t vocabulary) {
  std::vector<std::size_t> tokens;
  for (std::size_t begin = 0; begin < logits.size(); begin += vocabulary)
    tokens.push_back(static_cast<std::size_t>(
        std::max_element(logits.begin() + begin, logits.begin() + begin + vocabulary) -
        logits.begin() - begin));
  return tokens;
}

}  // namespace

TEST(ModelReference, ConvertedCheckpointsMatchTheReferenceImplementation) {
  for (const auto& checkpoint : referenceCheckpoints()) checkAgainstReference(checkpoint);
}

// Folders converted before the encoder's matrices were kept in binary16 still load and compute.
TEST(ModelReference, AFolderWithFloat32EncoderMatricesMatchesTheReference) {
  checkAgainstReference(kTinyCheckpoint, /*widenedEncoder=*/true);
}

// On any unit but cpuOnly the networks compute in reduced precision: the results stay near the
// full-precision path and the reference, pick the same tokens, and do not depend on the thread
// count.
TEST(ModelReference, ReducedPrecisionUnitsStayNearTheFullPrecisionPathAndPickTheSameTokens) {
  TemporaryFolder output;
  platform::ml::convertWhisperCheckpoint(kTinyCheckpoint, output.path());
  // The cpuOnly networks are the full-precision baseline that the reduced units are compared with.
  const auto models = WhisperModels::load(output.path(), MLComputeUnits::cpuOnly);
  const auto reference = SafeTensorsFile::open(kTinyCheckpoint / "reference.safetensors");
  const auto audio = std::make_shared<MLMultiArray>(reference->tensor("audio").shape,
                                                    MLMultiArrayDataType::float32);
  const auto samples = reference->tensor("audio").elements<float>();
  std::copy(samples.begin(), samples.end(), audio->span<float>().begin());
  const auto mel = models.mel(audio);
  const auto encoded = models.encode(mel);
  const auto& encoderReference = reference->tensor("encoder_output");
  const auto positions = static_cast<std::size_t>(encoderReference.shape[0]);
  const auto width = static_cast<std::size_t>(encoderReference.shape[1]);
  const auto tokens = reference->tensor("tokens").elements<std::int32_t>();
  const auto referenceLogits = reference->tensor("logits").floats();
  // The number of logits per step, e.g. 192 logits over 3 tokens give 64.
  const std::size_t vocabulary = referenceLogits.size() / tokens.size();

  // Restores the kernels' thread count when the test ends, since the loops below change it.
  const ThreadCountGuard keepThreadCount;
  const auto full = decode(*models.textDecoder, encoded, tokens);
  for (MLComputeUnits units :
       {MLComputeUnits::cpuAndGPU, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine}) {
    SCOPED_TRACE(static_cast<int>(units));
    const auto reducedModels = WhisperModels::load(output.path(), units);
    const auto& decoder = reducedModels.textDecoder;
    // reduced[0] is decoded on 1 thread and reduced[1] on 8.
    Decoding reduced[2];
    for (int threads : {1, 8}) {
      kernels::setThreadCount(threads);
      reduced[threads == 8] = decode(*decoder, encoded, tokens);
    }

    // The encoder rounds its matrices where the processor has bfloat16 products.
    const auto reducedEncoded = reducedModels.encode(mel);
    const auto encoderOutput = floatsOf(*reducedEncoded);
    // Without bfloat16 products the encoder may legitimately match the full path, so the
    // difference is only demanded when they exist.
    if (kernels::bf16ProductsAvailable()) {
      EXPECT_NE(encoderOutput, floatsOf(*encoded)) << "the encoder's reduced path was not taken";
    }
    EXPECT_LE(relativeError(transposed(encoderOutput, width, positions), encoderReference.floats()),
              kReducedPrecisionTolerance)
        << "encoder output";
    // The reduced encoder's output goes through the reduced decoder, so the rounding of both
    // stages adds up.
    const auto whole = decode(*decoder, reducedEncoded, tokens);
    EXPECT_LE(relativeError(whole.logits, referenceLogits), kReducedPrecisionTolerance)
        << "logits of the reduced encoder and decoder";
    EXPECT_EQ(argmaxes(whole.logits, vocabulary), argmaxes(full.logits, vocabulary));
    EXPECT_EQ(reduced[0].logits, reduced[1].logits) << "the logits depend on the thread count";
    EXPECT_EQ(reduced[0].alignment, reduced[1].alignment)
        << "the weights depend on the thread count";
    // The decoder's logits must differ from the cpuOnly ones, which shows the unit really changed
    // the arithmetic.
    EXPECT_NE(reduced[0].logits, full.logits) << "the reduced path was not taken";
    EXPECT_LE(relativeError(reduced[0].logits, full.logits), kReducedPrecisionTolerance)
        << "logits";
    EXPECT_LE(relativeError(reduced[0].logits, referenceLogits), kReducedPrecisionTolerance)
        << "logits";
    EXPECT_LE(relativeError(reduced[0].alignment, full.alignment), kReducedPrecisionTolerance)
        << "alignment";
    EXPECT_EQ(argmaxes(reduced[0].logits, vocabulary), argmaxes(full.logits, vocabulary));
  }
}

// A window's encoder output is the same on any thread count, in either precision: every product
// tile, attention block and normalised row is summed in one order whoever takes it.
TEST(ModelReference, TheEncoderOutputDoesNotDependOnTheThreadCount) {
  TemporaryFolder output;
  platform::ml::convertWhisperCheckpoint(kTinyCheckpoint, output.path());
  const auto reference = SafeTensorsFile::open(kTinyCheckpoint / "reference.safetensors");
  const auto audio = std::make_shared<MLMultiArray>(reference->tensor("audio").shape,
                                                    MLMultiArrayDataType::float32);
  const auto samples = reference->tensor("audio").elements<float>();
  std::copy(samples.begin(), samples.end(), audio->span<float>().begin());
  const ThreadCountGuard keepThreadCount;
  // cpuOnly covers the float32 path and cpuAndNeuralEngine the reduced one.
  for (MLComputeUnits units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndNeuralEngine}) {
    SCOPED_TRACE(static_cast<int>(units));
    const auto models = WhisperModels::load(output.path(), units);
    std::vector<float> encoded[2];
    for (int threads : {1, 8}) {
      kernels::setThreadCount(threads);
      // encoded[0] holds the 1-thread output and encoded[1] the 8-thread one; they must match bit
      // for bit.
      encoded[threads == 8] = floatsOf(*models.encode(models.mel(audio)));
    }
    EXPECT_EQ(encoded[0], encoded[1]);
  }
}
