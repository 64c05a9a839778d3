/*
 * Builds decoder models that answer from a test's script, and a tokenizer over a fixed id table.
 * scriptedDecoderModel stores the script in a name-keyed registry, writes a model folder whose
 * manifest carries the shape and that name, and loads it with a kind whose factory finds the
 * script again by name. Each prediction of ScriptedNetwork first records what it was fed into the
 * script, then fills every described output: logits from the script, and cache updates and
 * alignment weights computed from the cache length. The registry holds weak pointers, so the
 * caller must keep the script alive until loading is done.
 */
#include "DecoderTestSupport.h"

#include <atomic>
#include <cmath>

#include "Platform/ML/MLFeatureProvider.h"
#include "Platform/ML/ModelFolder.h"
#include "Platform/ML/Network.h"
#include "Platform/ML/SafeTensors.h"

namespace telvari::testing {

using platform::ml::Half;
using platform::ml::MLFeatureDescription;
using platform::ml::MLFeatureValue;
using platform::ml::MLModelDescription;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Guards the registry both when a model registers its script and when loading looks it up.
std::mutex registryMutex;
// Entries are never erased; a weak pointer lets a script end with its test while the name stays.
std::map<std::string, std::weak_ptr<DecoderScript>>& registry() {
  static std::map<std::string, std::weak_ptr<DecoderScript>> scripts;
  return scripts;
}

// Used twice, when the manifest is written and by the kind at load, so both see the same features;
// names listed in "without" are skipped, and the alignment output is added only when "alignment"
// is true.
MLModelDescription describe(const nlohmann::json& h) {
  const std::int64_t E = h["E"], S = h["S"], W = h["W"], D = h["D"], V = h["V"];
  std::vector<std::string> without = h["without"];
  const auto keep = [&](const std::string& name) {
    return std::find(without.begin(), without.end(), name) == without.end();
  };
  MLModelDescription description;
  const auto input = [&](const char* name, MLMultiArrayDataType type,
                         std::vector<std::int64_t> shape) {
    if (keep(name)) description.addInput(MLFeatureDescription::multiArray(name, type, shape));
  };
  const auto output = [&](const char* name, std::vector<std::int64_t> shape) {
    if (keep(name))
      description.addOutput(
          MLFeatureDescription::multiArray(name, MLMultiArrayDataType::float16, shape));
  };
  input("input_ids", MLMultiArrayDataType::int32, {1});
  input("cache_length", MLMultiArrayDataType::int32, {1});
  input("key_cache", MLMultiArrayDataType::float16, {1, E, 1, S});
  input("value_cache", MLMultiArrayDataType::float16, {1, E, 1, S});
  input("kv_cache_update_mask", MLMultiArrayDataType::int32, {1, S});
  input("encoder_output_embeds", MLMultiArrayDataType::float16, {1, D, 1, W});
  input("decoder_key_padding_mask", MLMultiArrayDataType::float16, {1, S});
  output("logits", {1, 1, V});
  output("key_cache_updates", {1, E, 1, 1});
  output("value_cache_updates", {1, E, 1, 1});
  if (h["alignment"].get<bool>()) output("alignment_heads_weights", {1, W});
  return description;
}

class ScriptedNetwork : public platform::ml::Network {
 public:
  ScriptedNetwork(const MLModelDescription& description, std::shared_ptr<DecoderScript> script)
      : description_(description), script_(std::move(script)) {}

  platform::ml::MLDictionaryFeatureProvider predict(
      const platform::ml::MLFeatureProvider& inputs) const override {
    const auto array = [&](const char* name) {
      return inputs.featureValue(name)->multiArrayValue();
    };
    FedStep step;
    // Only the first element of the id and length inputs is read.
    step.inputId = static_cast<std::int32_t>(array("input_ids")->value(0));
    step.cacheLength = static_cast<std::int32_t>(array("cache_length")->value(0));
    const auto update = array("kv_cache_update_mask");
    const auto padding = array("decoder_key_padding_mask");
    // The padding mask is read at the update mask's indices, so both must hold the same count.
    for (std::int64_t i = 0; i < update->count(); ++i) {
      step.updateMask.push_back(static_cast<std::int32_t>(update->value(i)));
      step.paddingMask.push_back(static_cast<float>(padding->value(i)));
    }
    const auto keys = array("key_cache");
    // In a [1, E, 1, S] key cache, element cacheLength is row 0, column cacheLength; the bounds
    // check leaves keyAtPosition at 0 for a length outside [0, S).
    const auto S = keys->shape()[3];
    if (step.cacheLength >= 0 && step.cacheLength < S)
      step.keyAtPosition = static_cast<float>(keys->value(step.cacheLength));
    // Recording comes before answering, so a step appears in fed() even when the script's answer
    // then ends the decoding.
    script_->record(step);

    platform::ml::MLDictionaryFeatureProvider out;
    // One fresh float16 array per described output, shaped as described, so features dropped
    // through "without" are never produced.
    for (const auto& [name, feature] : description_.outputDescriptionsByName) {
      auto result = std::make_shared<MLMultiArray>(feature.multiArrayConstraint->shape,
                                                   MLMultiArrayDataType::float16);
      auto values = result->span<Half>();
      if (name == "logits") {
        const auto scores = script_->answer(step.inputId, step.cacheLength, result->count());
        for (std::size_t t = 0; t < values.size(); ++t) values[t] = Half(scores[t]);
      } else {
        // Each element is sign · (cacheLength + r / scale): at cache length 2, key row 1 is 2.01,
        // value row 1 is -2.01 and alignment column 3 is 2.003, so every written cell names its
        // step.
        const float sign = name == "value_cache_updates" ? -1.0f : 1.0f;
        const float scale = name == "alignment_heads_weights" ? 1000.0f : 100.0f;
        for (std::size_t r = 0; r < values.size(); ++r)
          values[r] = Half(sign * (step.cacheLength + float(r) / scale));
      }
      out.set(name, MLFeatureValue(result));
    }
    return out;
  }

 private:
  MLModelDescription description_;
  std::shared_ptr<DecoderScript> script_;
};

// Matched by the manifest kind "ScriptedDecoder"; the factory resolves the "script" hyperparameter
// under the lock, and at() throws for an unknown name.
const platform::ml::NetworkKind kScriptedKinds[] = {
    {"ScriptedDecoder", &describe,
     [](const platform::ml::NetworkParts& parts) -> std::unique_ptr<const platform::ml::Network> {
       std::lock_guard lock(registryMutex);
       auto script = registry().at(parts.hyperparameters["script"].get<std::string>()).lock();
       return std::make_unique<ScriptedNetwork>(parts.description, std::move(script));
     }},
};

}  // namespace

// Without a logits function, the end token wins at 10 against the -10 floor.
std::vector<float> DecoderScript::answer(std::int32_t inputId, std::int32_t cacheLength,
                                         std::int64_t vocabulary) const {
  if (logits_) return logits_(inputId, cacheLength, vocabulary);
  return scored(vocabulary, {{SpecialTokens{}.endToken, 10.0f}});
}

// Predictions may run on another thread than the test reading fed(), hence the lock; fed() returns
// a copy taken under it.
void DecoderScript::record(FedStep step) {
  std::lock_guard lock(mutex_);
  fed_.push_back(std::move(step));
}

std::vector<FedStep> DecoderScript::fed() const {
  std::lock_guard lock(mutex_);
  return fed_;
}

// Every token not named in scores gets floor.
std::vector<float> DecoderScript::scored(std::int64_t vocabulary,
                                         const std::map<std::int64_t, float>& scores, float floor) {
  std::vector<float> logits(static_cast<std::size_t>(vocabulary), floor);
  for (const auto& [token, score] : scores) logits[token] = score;
  return logits;
}

// Tokens are captured by value and chosen by cache length alone, ignoring the input id:
// sequence({0, 0, 0, 100}) answers 100 at length 3 and the end token from length 4 on.
DecoderScript::Logits DecoderScript::sequence(std::vector<std::int64_t> tokens) {
  return [tokens](std::int32_t, std::int32_t cacheLength, std::int64_t vocabulary) {
    const auto token = cacheLength < static_cast<std::int32_t>(tokens.size())
                           ? tokens[cacheLength]
                           : SpecialTokens{}.endToken;
    return scored(vocabulary, {{token, 10.0f}});
  };
}

std::shared_ptr<const platform::ml::MLModel> scriptedDecoderModel(
    const testsupport::TemporaryFolder& folder, const ScriptedShape& shape,
    std::shared_ptr<DecoderScript> script) {
  // The atomic counter gives each model its own registry key and file name, even across fixtures
  // sharing a process.
  static std::atomic<int> counter{0};
  const auto name = "Scripted" + std::to_string(counter++);
  {
    std::lock_guard lock(registryMutex);
    registry()[name] = script;
  }
  platform::ml::ModelManifest manifest;
  manifest.kind = "ScriptedDecoder";
  manifest.hyperparameters = {{"E", shape.embedDim},      {"S", shape.sequenceLength},
                              {"W", shape.window},        {"D", shape.width},
                              {"V", shape.vocabulary},    {"alignment", shape.alignment},
                              {"without", shape.without}, {"script", name}};
  manifest.description = describe(manifest.hyperparameters);
  const auto url = folder.path() / (name + ".mlmodelc");
  platform::ml::writeModelFolder(url, manifest, platform::ml::SafeTensorsWriter());
  // Loading with kScriptedKinds is what makes the "ScriptedDecoder" kind known.
  return platform::ml::MLModel::load(url, {}, kScriptedKinds);
}

std::shared_ptr<MLMultiArray> encoderOutput(const ScriptedShape& shape) {
  return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, shape.width, 1, shape.window},
                                        MLMultiArrayDataType::float16);
}

// Encoding always yields no ids.
std::vector<std::int64_t> FakeWhisperTokenizer::encode(std::string_view) const {
  return {};
}

// Text ids below specialTokenBegin get a leading space, and the others are joined directly; ids
// without a name are dropped, so {100, 101} decodes to " w100 w101".
std::string FakeWhisperTokenizer::decode(std::span<const std::int64_t> tokens) const {
  std::string text;
  for (auto id : tokens) {
    if (auto token = convertIdToToken(id))
      text += id < specialTokens_.specialTokenBegin ? " " + *token : *token;
  }
  return text;
}

// Only the listed ids can be found; each is matched by its name from convertIdToToken, and a
// subclass can hide one by overriding this.
std::optional<std::int64_t> FakeWhisperTokenizer::convertTokenToId(std::string_view token) const {
  for (std::int64_t id : {specialTokens_.endToken, specialTokens_.startOfTranscriptToken,
                          specialTokens_.transcribeToken, specialTokens_.translateToken,
                          specialTokens_.noTimestampsToken, specialTokens_.startOfPreviousToken,
                          specialTokens_.timeTokenBegin, en, zh, de, ja, xx}) {
    if (convertIdToToken(id) == token) return id;
  }
  return std::nullopt;
}

// Named ids are tried first, then the timestamp range, then text ids; anything else has no token.
// Timestamp offsets count 0.02 each, so timeTokenBegin + 25 reads "<|0.50|>".
std::optional<std::string> FakeWhisperTokenizer::convertIdToToken(std::int64_t id) const {
  const auto& s = specialTokens_;
  static const std::map<std::int64_t, std::string> names{
      {50257, "<|endoftext|>"},   {50258, "<|startoftranscript|>"},
      {50259, "<|en|>"},          {50260, "<|zh|>"},
      {50261, "<|de|>"},          {50266, "<|ja|>"},
      {50300, "<|xx|>"},          {50358, "<|translate|>"},
      {50359, "<|transcribe|>"},  {50361, "<|startofprev|>"},
      {50363, "<|notimestamps|>"}};
  if (auto found = names.find(id); found != names.end()) return found->second;
  if (id >= s.timeTokenBegin && id <= s.timeTokenBegin + 1500) {
    // The largest offset, 1500, prints "<|30.00|>", which fits in 16 chars.
    char text[16];
    std::snprintf(text, sizeof text, "<|%.2f|>", double(id - s.timeTokenBegin) * 0.02);
    return text;
  }
  if (id >= 0 && id < s.specialTokenBegin) return "w" + std::to_string(id);
  return std::nullopt;
}

}  // namespace telvari::testing
