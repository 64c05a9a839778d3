// Loading tokenizers from a local folder and from a repository on a hub served on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "FixtureRows.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "MorvaneCore/Hub/HubTestSupport.h"
#include "MorvaneCore/Tokenizers/AutoTokenizerWrapper.h"
#include "MorvaneCore/Tokenizers/LlamaPreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/PreTrainedTokenizer.h"
#include "MorvaneCore/Tokenizers/TokenizerError.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Hub::HubClientError;
using testing::readFile;
using testing::writeFile;

// Where a test puts the tokenizer files: in a local folder, or in a repository on the test hub.
enum class Source { folder, hub };

// Used both for printed values and as the suffix of generated test names.
std::string sourceName(Source source) {
  return source == Source::folder ? "Folder" : "Hub";
}
void PrintTo(Source source, std::ostream* out) {
  *out << sourceName(source);
}

// Holds the tokenizer.json, tokenizer_config.json and expected.jsonl files read below.
const fs::path whisperFixture =
    fs::path(QUIBRANT_FIXTURES_DIR) / "tokenizers" / "whisper-multilingual";

// Puts tokenizer files in a local folder or in a repository of a test hub, and loads them back
// through the factory of that source.
class TokenizerSourceTest : public ::testing::Test {
 public:
  TokenizerSourceTest() : home_(folder_.path() / "home"), server_(folder_.path() / "served") {
    home_.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
  }

 protected:
  // Hub files sit under served/models/owner/tokenizer, beneath the root the server was given, and
  // load reaches them as repository owner/tokenizer.
  fs::path filesFolder(Source source) const {
    return source == Source::folder ? folder_.path() / "local"
                                    : folder_.path() / "served/models/owner/tokenizer";
  }
  void write(Source source, const std::string& name, const std::string& bytes) const {
    writeFile(filesFolder(source) / name, bytes);
  }
  // Both sources go through AutoTokenizerWrapper::from with the same hub_ and strict flag. The
  // folder source passes a path, and the hub source passes a repository id as a std::string.
  TokenizerWrapper load(Source source, bool strict = true) const {
    if (source == Source::folder)
      return AutoTokenizerWrapper::from(filesFolder(source), hub_, strict);
    return AutoTokenizerWrapper::from(std::string("owner/tokenizer"), hub_, strict);
  }

  // Declared first, so it is built before home_, server_ and hub_, whose initializers use its
  // path. hub_ also needs server_'s endpoint, so it is declared after server_.
  testing::TemporaryFolder folder_;
  testing::IsolatedHome home_;
  testsupport::HubTestServer server_;
  HubApiWrapper hub_{folder_.path() / "cache", std::nullopt, server_.endpoint()};
};

class WhisperTokenizerTest : public TokenizerSourceTest,
                             public ::testing::WithParamInterface<Source> {};

// Each fixture row is checked three ways: encoding with special tokens, encoding without them, and
// decoding the plain ids back to the row's decoded text.
TEST_P(WhisperTokenizerTest, EncodesAndDecodesTheFixtureRows) {
  for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
    write(GetParam(), name, readFile(whisperFixture / name));
  }
  const TokenizerWrapper tokenizer = load(GetParam());
  const auto rows = testing::parseFixtureRows(readFile(whisperFixture / "expected.jsonl"));
  // An empty fixture would let the loop pass without checking anything.
  EXPECT_FALSE(rows.empty());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(tokenizer.encode(row.text), row.idsWithSpecialTokens);
    EXPECT_EQ(tokenizer.encode(row.text, /*addSpecialTokens=*/false), row.ids);
    EXPECT_EQ(tokenizer.decode(row.ids), row.decoded);
  }
  EXPECT_EQ(tokenizer.convertTokenToId("<|endoftext|>"), 50257);
  EXPECT_EQ(tokenizer.convertIdToToken(50363), "<|notimestamps|>");
  EXPECT_EQ(tokenizer.eosToken(), "<|endoftext|>");
  // Copies share the one tokenizer.
  const TokenizerWrapper copy = tokenizer;
  EXPECT_EQ(copy.impl.get(), tokenizer.impl.get());
}

INSTANTIATE_TEST_SUITE_P(AutoTokenizerWrapper, WhisperTokenizerTest,
                         ::testing::Values(Source::folder, Source::hub),
                         [](const auto& info) { return sourceName(info.param); });

// The fixture folder is passed directly, with nothing copied, so loading works from a folder that
// also holds other files such as expected.jsonl.
TEST_F(TokenizerSourceTest, ReadsTheFixtureFolderInPlace) {
  const TokenizerWrapper tokenizer =
      AutoTokenizerWrapper::from(whisperFixture, hub_, /*strict=*/true);
  EXPECT_EQ(tokenizer.encode(" Hello world", /*addSpecialTokens=*/false),
            (std::vector<TokenId>{2425, 1002}));
}

// ---- the tokenizer class

const char* const llamaData = R"({
  "added_tokens":[{"id":1,"content":"<s>","special":true},{"id":2,"content":"</s>","special":true}],
  "normalizer":{"type":"Sequence","normalizers":[{"type":"Prepend","prepend":"\u2581"},
                {"type":"Replace","pattern":{"String":" "},"content":"\u2581"}]},
  "decoder":{"type":"Sequence","decoders":[{"type":"Replace","pattern":{"String":"\u2581"},"content":" "},
             {"type":"ByteFallback"},{"type":"Fuse"},{"type":"Strip","content":" ","start":1,"stop":0}]},
  "model":{"type":"BPE","vocab":{"<unk>":0,"<s>":1,"</s>":2,"\u2581":3,"hi":4,"h":5,"i":6,"\u2581hi":7,"<0x21>":8},
           "merges":["h i"]}})";

// The same Llama-style files go to both sources. The hub factory builds a
// LlamaPreTrainedTokenizer, while the folder factory builds only a plain PreTrainedTokenizer. With
// the hub tokenizer, "hi!" normalizes to "▁hi!". The only merge is "h i", so "▁" (3) and "hi" (4)
// stay apart even though "▁hi" is in the vocabulary. "!" has no entry of its own and comes out as
// the <0x21> entry, id 8, and <s> (1) goes in front, as add_bos_token asks.
TEST_F(TokenizerSourceTest, OnlyTheHubFactoryPicksTheLlamaTokenizer) {
  for (Source source : {Source::folder, Source::hub}) {
    write(source, "tokenizer.json", llamaData);
    write(
        source, "tokenizer_config.json",
        R"({"tokenizer_class":"LlamaTokenizerFast","legacy":false,"add_bos_token":true,"bos_token":"<s>",)"
        R"("unk_token":"<unk>"})");
  }
  const TokenizerWrapper fromHub = load(Source::hub);
  ASSERT_NE(dynamic_cast<const LlamaPreTrainedTokenizer*>(fromHub.impl.get()), nullptr);
  EXPECT_EQ(fromHub.encode("hi!"), (std::vector<TokenId>{1, 3, 4, 8}));
  const TokenizerWrapper fromFolder = load(Source::folder);
  EXPECT_EQ(dynamic_cast<const LlamaPreTrainedTokenizer*>(fromFolder.impl.get()), nullptr);
  EXPECT_NE(dynamic_cast<const PreTrainedTokenizer*>(fromFolder.impl.get()), nullptr);
}

// ---- failures, the same through both factories

const char* const bpeData = R"({
  "pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false},
  "decoder":{"type":"ByteLevel"},
  "model":{"type":"BPE","vocab":{"x":0,"y":1,"\u0120":2,"\u0120x":3},"merges":["\u0120 x"]}})";

// One load attempt and its expected outcome. At most one of the two error cases is set. With
// neither set, the load must succeed and encode "x x" as {0, 3}.
struct LoadCase {
  const char* name;
  const char* tokenizerConfig;  // nullptr: no tokenizer_config.json
  const char* modelConfig;      // nullptr: no config.json
  const char* tokenizerData;    // nullptr: no tokenizer.json
  bool strict;
  std::optional<TokenizerError::Case> tokenizerError;
  std::optional<HubClientError::Case> hubError;
  friend void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }
};

class TokenizerLoadTest : public TokenizerSourceTest,
                          public ::testing::WithParamInterface<std::tuple<LoadCase, Source>> {};

// stdout is captured around the load because lenient loading may print a warning, and every path
// ends the capture. The comparison with the empty optional fails if the load throws the other kind
// of error, or throws at all when both cases are empty.
TEST_P(TokenizerLoadTest, Outcome) {
  const auto& [c, source] = GetParam();
  if (c.tokenizerConfig) write(source, "tokenizer_config.json", c.tokenizerConfig);
  if (c.modelConfig) write(source, "config.json", c.modelConfig);
  if (c.tokenizerData) write(source, "tokenizer.json", c.tokenizerData);
  try {
    ::testing::internal::CaptureStdout();
    const TokenizerWrapper tokenizer = load(source, c.strict);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(c.tokenizerError || c.hubError) << "loaded";
    // With bpeData, "x" is id 0. The byte-level pre-tokenizer turns " x" into U+0120 followed by
    // x, and the single merge joins them into id 3.
    EXPECT_EQ(tokenizer.encode("x x"), (std::vector<TokenId>{0, 3}));
  } catch (const TokenizerError& error) {
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.errorCase(), c.tokenizerError) << error.what();
  } catch (const HubClientError& error) {
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.errorCase(), c.hubError) << error.what();
  }
}

using TokenizerCase = TokenizerError::Case;
using HubCase = HubClientError::Case;
const char* const gpt2Class = R"({"tokenizer_class":"GPT2Tokenizer"})";
const char* const fooClass = R"({"tokenizer_class":"FooTokenizerFast"})";
const char* const whisperModel = R"({"model_type":"whisper"})";

// Without tokenizer_config.json, loading fails even when config.json names a model type. A missing
// or truncated tokenizer.json is the hub client's error. A missing class fails in both modes
// unless config.json supplies a model type, and a non-string class counts as missing. An
// unregistered class fails only when strict and loads when lenient.
const LoadCase loadCases[] = {
    {"NoTokenizerSettings", nullptr, whisperModel, "{}", true, TokenizerCase::missingConfig, {}},
    {"NoTokenizerFile", gpt2Class, nullptr, nullptr, true, {}, HubCase::configurationMissing},
    {"UnreadableTokenizerFile",
     gpt2Class,
     nullptr,
     "{\"model\":",
     true,
     {},
     HubCase::jsonSerialization},
    {"MissingClassStrict",
     "{}",
     nullptr,
     bpeData,
     true,
     TokenizerCase::missingTokenizerClassInConfig,
     {}},
    {"MissingClassLenient",
     "{}",
     nullptr,
     bpeData,
     false,
     TokenizerCase::missingTokenizerClassInConfig,
     {}},
    {"ClassFromModelType", "{}", whisperModel, bpeData, true, {}, {}},
    {"UnregisteredClassStrict",
     fooClass,
     nullptr,
     bpeData,
     true,
     TokenizerCase::unsupportedTokenizer,
     {}},
    {"UnregisteredClassLenient", fooClass, nullptr, bpeData, false, {}, {}},
    {"NumericClassLenient",
     R"({"tokenizer_class":5})",
     nullptr,
     bpeData,
     false,
     TokenizerCase::missingTokenizerClassInConfig,
     {}},
};

INSTANTIATE_TEST_SUITE_P(AutoTokenizerWrapper, TokenizerLoadTest,
                         ::testing::Combine(::testing::ValuesIn(loadCases),
                                            ::testing::Values(Source::folder, Source::hub)),
                         [](const auto& info) {
                           // Names join the case and the source, for example NoTokenizerFileHub.
                           return std::string(std::get<0>(info.param).name) +
                                  sourceName(std::get<1>(info.param));
                         });

// The warning drops the Fast suffix from FooTokenizerFast and names the standard BPE fallback.
TEST_F(TokenizerSourceTest, AnUnregisteredClassWarnsWhenNotStrict) {
  write(Source::folder, "tokenizer.json", bpeData);
  write(Source::folder, "tokenizer_config.json", R"({"tokenizer_class":"FooTokenizerFast"})");
  ::testing::internal::CaptureStdout();
  load(Source::folder, /*strict=*/false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Tokenizer model class FooTokenizer is not registered, falling back to a "
            "standard BPE "
            "implementation.\n");
}

// A repository the server does not have fails with the hub's fileNotFound, not with a tokenizer
// error.
TEST_F(TokenizerSourceTest, AnUnknownRepositoryIsTheHubsError) {
  try {
    AutoTokenizerWrapper::from(std::string("owner/missing"), hub_, /*strict=*/true);
    FAIL() << "loaded";
  } catch (const HubClientError& error) {
    EXPECT_EQ(error.errorCase(), HubClientError::Case::fileNotFound);
  }
}

}  // namespace
}  // namespace morvane
