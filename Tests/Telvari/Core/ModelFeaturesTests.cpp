/*
 * Checks the feature providers that carry arrays into and out of the mel spectrogram, audio
 * encoder and text decoder models. Input types answer exactly their own feature names and hand out
 * the arrays they hold. Shaped arrays are copied into multi-arrays that keep their element type.
 * Output types read arrays by name from a wrapped provider or from given arrays, and offer float16
 * shaped-array views of them.
 */
#include <gtest/gtest.h>

#include "Platform/ML/MLModelError.h"
#include "Telvari/Core/AudioEncoderFeatures.h"
#include "Telvari/Core/MelSpectrogramFeatures.h"
#include "Telvari/Core/TextDecoderFeatures.h"

using namespace telvari;
using platform::ml::Half;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShapedArray;

namespace {

// Builds an array of the given shape, float16 unless another type is asked for.
std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape,
                                    MLMultiArrayDataType type = MLMultiArrayDataType::float16) {
  return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// Name lookup is exact and case-sensitive; any other name, including an empty one, gives no value.
TEST(MelSpectrogramInput, AnswersOnlyItsExactName) {
  auto audio = array({4}, MLMultiArrayDataType::float32);
  MelSpectrogramInput input(audio);
  EXPECT_EQ(input.featureNames(), (std::set<std::string>{"audio"}));
  EXPECT_EQ(input.featureValue("audio")->multiArrayValue(), audio);
  EXPECT_FALSE(input.featureValue("Audio"));
  EXPECT_FALSE(input.featureValue(""));
}

TEST(MelSpectrogramInput, ShapedArrayIsCopiedAsFloat32) {
  MLShapedArray<float> samples{{3}, {0.5f, -0.25f, 1.0f}};
  MelSpectrogramInput input(samples);
  EXPECT_EQ(input.audio->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(input.audio->span<float>()[1], -0.25f);
  // The scalar count must match the shape's element count; one value for shape {4} throws
  // MLModelError.
  EXPECT_THROW(MelSpectrogramInput(MLShapedArray<float>{{4}, {1.0f}}), platform::ml::MLModelError);
}

TEST(AudioEncoderInput, HandsOverTheHeldArray) {
  auto features = array({1, 80, 1, 3000});
  // The equality checks compare shared pointers, so the same array is handed out, not a copy.
  AudioEncoderInput input(features);
  EXPECT_EQ(input.featureNames(), (std::set<std::string>{"melspectrogram_features"}));
  EXPECT_EQ(input.featureValue("melspectrogram_features")->multiArrayValue(), features);
  EXPECT_FALSE(input.featureValue("audio"));
}

class TextDecoderInputTest : public ::testing::Test {
 protected:
  // Fixture arrays only need distinct identities for the lookups; their shapes are not checked
  // here.
  TextDecoderInput input{array({1}, MLMultiArrayDataType::int32),
                         array({1}, MLMultiArrayDataType::int32),
                         array({1, 8, 1, 224}),
                         array({1, 8, 1, 224}),
                         array({1, 224}, MLMultiArrayDataType::int32),
                         array({1, 4, 1, 1500}),
                         array({1, 224})};
};

TEST_F(TextDecoderInputTest, NamesItsSevenFeatures) {
  EXPECT_EQ(input.featureNames(),
            (std::set<std::string>{"input_ids", "cache_length", "key_cache", "value_cache",
                                   "kv_cache_update_mask", "encoder_output_embeds",
                                   "decoder_key_padding_mask"}));
  EXPECT_EQ(input.featureValue("kv_cache_update_mask")->multiArrayValue(),
            input.kv_cache_update_mask);
  EXPECT_EQ(input.featureValue("decoder_key_padding_mask")->multiArrayValue(),
            input.decoder_key_padding_mask);
  EXPECT_FALSE(input.featureValue("logits"));
}

// featureValue reads the current member each time, so replacing a cache array changes what the
// next lookup returns.
TEST_F(TextDecoderInputTest, ReplacedCacheIsWhatTheNextReadSees) {
  auto replacement = array({1, 8, 1, 224});
  input.key_cache = replacement;
  EXPECT_EQ(input.featureValue("key_cache")->multiArrayValue(), replacement);
}

// Integer shaped arrays become int32 multi-arrays and float ones become float32.
TEST(TextDecoderInput, ShapedArraysKeepTheirElementTypes) {
  TextDecoderInput input(MLShapedArray<std::int32_t>{{1}, {50258}},
                         MLShapedArray<std::int32_t>{{1}, {3}}, MLShapedArray<float>{{2}, {0, 0}},
                         MLShapedArray<float>{{2}, {0, 0}}, MLShapedArray<float>{{2}, {1, 0}},
                         MLShapedArray<float>{{1}, {0}}, MLShapedArray<float>{{2}, {0, -10000}});
  EXPECT_EQ(input.input_ids->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(input.input_ids->span<std::int32_t>()[0], 50258);
  EXPECT_EQ(input.decoder_key_padding_mask->dataType(), MLMultiArrayDataType::float32);
}

// Of the four arrays, only logits and the two cache updates appear as feature names; alignment
// weights are absent and give a null array and an empty view.
TEST(TextDecoderOutput, FourArraysKeepThreeFeatures) {
  auto logits = array({1, 1, 10});
  logits->span<Half>()[3] = Half(2.5f);
  TextDecoderOutput output(logits, array({1, 8, 1, 1}), array({1, 8, 1, 1}),
                           array({1}, MLMultiArrayDataType::int32));
  EXPECT_EQ(output.featureNames(),
            (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
  EXPECT_EQ(output.logits(), logits);
  EXPECT_EQ(float(output.logitsShapedArray()->scalars[3]), 2.5f);
  EXPECT_EQ(output.logitsShapedArray()->shape, (std::vector<std::int64_t>{1, 1, 10}));
  EXPECT_EQ(output.alignment_heads_weights(), nullptr);
  EXPECT_FALSE(output.alignment_heads_weightsShapedArray());
}

// A wrapped provider exposes every name it holds, including ones outside the three standard
// outputs.
TEST(TextDecoderOutput, WrappedProviderShowsEveryFeature) {
  auto provider = std::make_shared<MLDictionaryFeatureProvider>();
  auto weights = array({1, 1500});
  provider->set("logits", MLFeatureValue(array({1, 1, 10})));
  provider->set("alignment_heads_weights", MLFeatureValue(weights));
  provider->set("logits_argmax", MLFeatureValue(array({1}, MLMultiArrayDataType::int32)));
  provider->set("key_cache_updates", MLFeatureValue(std::int64_t{1}));
  TextDecoderOutput output(provider);
  EXPECT_EQ(output.featureNames().count("logits_argmax"), 1u);
  EXPECT_TRUE(output.featureValue("logits_argmax"));
  EXPECT_EQ(output.alignment_heads_weights(), weights);
  EXPECT_EQ(output.alignment_heads_weightsShapedArray()->scalars.size(), 1500u);
  // A value that holds no array reads as absent, not as a crash.
  EXPECT_EQ(output.key_cache_updates(), nullptr);
  EXPECT_EQ(output.value_cache_updates(), nullptr);
}

// A float32 mel output is viewed as float16, and the exact bits of the converted one third are
// checked. An empty provider gives a null array, an empty view and no feature names.
TEST(ModelOutputs, ViewsConvertToFloat16) {
  auto features = array({1, 2, 1, 2}, MLMultiArrayDataType::float32);
  features->span<float>()[1] = 1.0f / 3.0f;
  MelSpectrogramOutput mel(features);
  EXPECT_EQ(mel.melspectrogramFeatures(), features);
  EXPECT_EQ(mel.melspectrogram_featuresShapedArray()->scalars[1].bits(), 0x3555);
  AudioEncoderOutput encoder(std::make_shared<MLDictionaryFeatureProvider>());
  EXPECT_EQ(encoder.encoder_output_embeds(), nullptr);
  EXPECT_FALSE(encoder.encoder_output_embedsShapedArray());
  EXPECT_TRUE(encoder.featureNames().empty());
}

}  // namespace
