// Small parts for testing the text decoder: a decoder model whose logits a test scripts step by
// step and which records what it was fed, and a tokenizer of a few texts with the real special
// ids.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/ML/MLModel.h"
#include "Support/Files/TemporaryFolder.h"
#include "Telvari/Core/Text/WhisperTokenizer.h"

namespace telvari::testing {

// What the scripted model was fed at one prediction.
struct FedStep {
  std::int32_t inputId = 0;
  std::int32_t cacheLength = 0;
  std::vector<std::int32_t> updateMask;
  std::vector<float> paddingMask;
  // Column `cacheLength` of key cache row 0 as fed.
  float keyAtPosition = 0;
};

// Step by step: the logits the model answers, and what it was fed. Its cache updates and
// alignment weights name the step: key row r = cacheLength + r / 100, value = -(that), alignment
// column c = cacheLength + c / 1000.
class DecoderScript {
 public:
  // Logits for a prediction; the default makes `token` of `tokenAt` win, or the end token.
  using Logits = std::function<std::vector<float>(std::int32_t inputId, std::int32_t cacheLength,
                                                  std::int64_t vocabulary)>;
  explicit DecoderScript(Logits logits = {}) : logits_(std::move(logits)) {}

  std::vector<float> answer(std::int32_t inputId, std::int32_t cacheLength,
                            std::int64_t vocabulary) const;
  void record(FedStep step);
  std::vector<FedStep> fed() const;

  // Logits of `floor` everywhere but `scores`.
  static std::vector<float> scored(std::int64_t vocabulary,
                                   const std::map<std::int64_t, float>& scores,
                                   float floor = -10.0f);
  // Answers `tokens[cacheLength]` (the end token past the list) with a clear margin.
  static Logits sequence(std::vector<std::int64_t> tokens);

 private:
  Logits logits_;
  mutable std::mutex mutex_;
  std::vector<FedStep> fed_;
};

struct ScriptedShape {
  std::int64_t embedDim = 4;          // E
  std::int64_t sequenceLength = 224;  // S
  std::int64_t window = 6;            // W
  std::int64_t width = 3;             // D
  std::int64_t vocabulary = 51865;    // V
  bool alignment = true;
  // Features left out of the description, to test what the decoder makes of their absence.
  std::vector<std::string> without = {};
};

// A loaded decoder model of that shape that answers from `script`.
std::shared_ptr<const platform::ml::MLModel> scriptedDecoderModel(
    const testsupport::TemporaryFolder& folder, const ScriptedShape& shape,
    std::shared_ptr<DecoderScript> script);

// An encoder output of the shape's width and window.
std::shared_ptr<platform::ml::MLMultiArray> encoderOutput(const ScriptedShape& shape);

// Decodes ids to "<|...|>" for special and language tokens, "<|t.tt|>" for timestamps and
// " w<id>" for text ids; knows the language tokens of en, zh, de, ja and a code outside the
// engine's table ("<|xx|>", 50300).
class FakeWhisperTokenizer : public WhisperTokenizer {
 public:
  std::vector<std::int64_t> encode(std::string_view text) const override;
  std::string decode(std::span<const std::int64_t> tokens) const override;
  std::optional<std::int64_t> convertTokenToId(std::string_view token) const override;
  std::optional<std::string> convertIdToToken(std::int64_t id) const override;
  const SpecialTokens& specialTokens() const override { return specialTokens_; }
  const std::unordered_set<std::int64_t>& allLanguageTokens() const override {
    return languageTokens_;
  }
  WordTokens splitToWordTokens(std::span<const std::int64_t>) const override { return {}; }

  static constexpr std::int64_t en = 50259, zh = 50260, de = 50261, ja = 50266, xx = 50300;

 private:
  SpecialTokens specialTokens_;
  std::unordered_set<std::int64_t> languageTokens_{en, zh, de, ja, xx};
};

}  // namespace telvari::testing
