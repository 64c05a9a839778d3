/*
 * Tests how a language model's configuration is loaded, first from a local folder and then from a
 * repository served by a test hub. The folder tests write files into a temporary folder and check
 * the parsed configurations, the merging of chat templates, the tokenizer class derived from the
 * model type, and which error case each bad or unreadable file raises. The repository tests run a
 * local hub server to check which files are fetched, that the listing is requested once, and how
 * hub failures map to error cases. The held-hub tests keep a request open to show that destroying
 * the loader or cancelling one waiter leaves the load running.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <semaphore>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "MorvaneCore/Hub/JSONSerialization.h"
#include "MorvaneCore/Hub/LanguageModelConfigurationFromHub.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Concurrency/Task.h"
#include "Support/Net/HttpTestServer.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {

// Readable failure messages for configuration values.
static void PrintTo(const Config& config, std::ostream* out) {
  *out << config.description();
}

namespace {

namespace fs = std::filesystem;
using Hub::HubClientError;
using Configurations = LanguageModelConfigurationFromHub::Configurations;
using testing::writeFile;

// Builds expected values through the same JSON serialization entry point the loader uses, so
// EXPECT_EQ compares Config values with Config values rather than raw text.
Config json(std::string_view text) {
  return JSONSerialization::bomPreservingConfig(text);
}

// The error `body` throws; fails the test when it throws none.
HubClientError hubErrorOf(const std::function<void()>& body) {
  // Only HubClientError is caught and returned; any other exception propagates, and gtest reports
  // it as a failure of the test.
  try {
    body();
  } catch (const HubClientError& error) {
    return error;
  }
  // When body throws nothing, a non-fatal failure is recorded and unexpectedError is returned, a
  // case no test here expects, so the caller's own comparison fails as well.
  ADD_FAILURE() << "no HubClientError";
  return HubClientError::unexpectedError();
}

// Each test gets a fresh temporary folder. The hub points at port 1 on the loopback address, where
// nothing listens, so a folder load that tried to reach the network would fail.
class FolderConfigurationTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) const {
    writeFile(folder_.path() / name, bytes);
  }
  // Calls the static loadConfig directly and returns its Configurations synchronously. loader()
  // builds the object whose accessors expose the same load together with values derived from it.
  Configurations load() const {
    return LanguageModelConfigurationFromHub::loadConfig(folder_.path(), hub_.impl);
  }
  std::unique_ptr<LanguageModelConfigurationFromHub> loader() const {
    return std::make_unique<LanguageModelConfigurationFromHub>(folder_.path(), hub_);
  }

  testing::TemporaryFolder folder_;
  // Declared after folder_, so folder_ is already constructed when its path is used here; members
  // initialise in declaration order.
  HubApiWrapper hub_{folder_.path() / "cache", std::nullopt, "http://127.0.0.1:1"};
};

// With only tokenizer.json present, the load still succeeds: the model and tokenizer settings are
// empty optionals, and the accessors return nullopt instead of throwing.
TEST_F(FolderConfigurationTest, OnlyTheTokenizerFile) {
  write("tokenizer.json", R"({"model":{"type":"BPE"}})");
  const Configurations configurations = load();
  EXPECT_FALSE(configurations.modelConfig);
  EXPECT_FALSE(configurations.tokenizerConfig);
  EXPECT_EQ(configurations.tokenizerData, json(R"({"model":{"type":"BPE"}})"));
  const auto loading = loader();
  EXPECT_EQ(loading->tokenizerConfig(), std::nullopt);
  EXPECT_EQ(loading->modelType(), std::nullopt);
}

TEST_F(FolderConfigurationTest, ReadsAllThreeFiles) {
  write("tokenizer.json", R"({"model":{}})");
  write("config.json", R"({"model_type":"whisper","vocab_size":51865})");
  write("tokenizer_config.json",
        R"({"tokenizer_class":"WhisperTokenizer","bos_token":"<|endoftext|>"})");
  const Configurations configurations = load();
  EXPECT_EQ(configurations.modelConfig, json(R"({"model_type":"whisper","vocab_size":51865})"));
  EXPECT_EQ(configurations.tokenizerConfig,
            json(R"({"tokenizer_class":"WhisperTokenizer","bos_token":"<|endoftext|>"})"));
  const auto loading = loader();
  EXPECT_EQ(loading->modelType(), "whisper");
  EXPECT_EQ(loading->tokenizerConfig(), configurations.tokenizerConfig);
}

// A .jinja template with no tokenizer_config.json creates tokenizer settings that hold only
// chat_template, with the file text kept verbatim, trailing newline included.
TEST_F(FolderConfigurationTest, AJinjaTemplateAloneMakesTheTokenizerSettings) {
  write("tokenizer.json", "{}");
  write("chat_template.jinja", "{% for m in messages %}{{ m }}{% endfor %}\n");
  EXPECT_EQ(load().tokenizerConfig,
            json(R"({"chat_template":"{% for m in messages %}{{ m }}{% endfor %}\n"})"));
}

// The template precedence is .jinja, then chat_template.json, then the chat_template inside
// tokenizer_config.json, while other keys such as eos_token are kept. Removing the .jinja file
// shows the .json template taking over.
TEST_F(FolderConfigurationTest, TheJinjaTemplateWinsOverTheJsonOneAndTheSettingsOwn) {
  write("tokenizer.json", "{}");
  write("tokenizer_config.json", R"({"chat_template":"old","eos_token":"</s>"})");
  write("chat_template.jinja", "jinja");
  write("chat_template.json", R"({"chat_template":"json"})");
  EXPECT_EQ(load().tokenizerConfig, json(R"({"chat_template":"jinja","eos_token":"</s>"})"));
  fs::remove(folder_.path() / "chat_template.jinja");
  EXPECT_EQ(load().tokenizerConfig, json(R"({"chat_template":"json","eos_token":"</s>"})"));
}

// A non-string chat_template and an unparsable chat_template.json are each skipped without failing
// the load, so the settings keep their own template.
TEST_F(FolderConfigurationTest, UnusableTemplatesAreIgnored) {
  write("tokenizer.json", "{}");
  write("tokenizer_config.json", R"({"chat_template":"kept"})");
  write("chat_template.json", R"({"chat_template":["not","a","string"]})");
  EXPECT_EQ(load().tokenizerConfig, json(R"({"chat_template":"kept"})"));
  write("chat_template.json", "{ broken");
  EXPECT_EQ(load().tokenizerConfig, json(R"({"chat_template":"kept"})"));
  // A .jinja file that is no UTF-8 text leaves no template, and the .json one is not tried instead.
  write("chat_template.json", R"({"chat_template":"json"})");
  write("chat_template.jinja", "\xff\xfe{{ x }}");
  EXPECT_EQ(load().tokenizerConfig, json(R"({"chat_template":"kept"})"));
}

// One row of the derived-class table. PrintTo prints only the name, so gtest failure output names
// the case instead of dumping its bytes.
struct DerivedClassCase {
  const char* name;
  const char* tokenizerConfig;
  const char* modelConfig;  // nullptr: no config.json
  const char* expected;     // the accessor's tokenizer settings
  friend void PrintTo(const DerivedClassCase& c, std::ostream* out) { *out << c.name; }
};

class DerivedTokenizerClassTest : public FolderConfigurationTest,
                                  public ::testing::WithParamInterface<DerivedClassCase> {};

// The accessor's tokenizerConfig() adds a derived tokenizer_class, while configPromise still holds
// the file as written. The two expectations keep the derived view apart from the stored data.
TEST_P(DerivedTokenizerClassTest, Accessor) {
  const DerivedClassCase& c = GetParam();
  write("tokenizer.json", "{}");
  write("tokenizer_config.json", c.tokenizerConfig);
  if (c.modelConfig) write("config.json", c.modelConfig);
  const auto loading = loader();
  EXPECT_EQ(loading->tokenizerConfig(), json(c.expected));
  // The loaded settings keep the file's content.
  EXPECT_EQ(loading->configPromise.value().tokenizerConfig, json(c.tokenizerConfig));
}

// Derivation traced: model_type "gPT neoX" gives "Gpt Neox" plus "Tokenizer", because each
// space-separated word gets an upper first letter and lower rest; "GPT_NEOX" gives "Gpt_neox",
// since an underscore does not split words. A string tokenizer_class is kept; a numeric one counts
// as missing. No config.json, or a non-string model_type, leaves the settings unchanged.
INSTANTIATE_TEST_SUITE_P(
    LanguageModelConfiguration, DerivedTokenizerClassTest,
    ::testing::Values(
        DerivedClassCase{"FromWhisperModelType", R"({"eos_token":"</s>"})",
                         R"({"model_type":"whisper"})",
                         R"({"eos_token":"</s>","tokenizer_class":"WhisperTokenizer"})"},
        DerivedClassCase{"NumericClassCountsAsMissing", R"({"tokenizer_class":3})",
                         R"({"model_type":"llama"})", R"({"tokenizer_class":"LlamaTokenizer"})"},
        DerivedClassCase{"ModelTypeIsCapitalized", "{}", R"({"model_type":"gPT neoX"})",
                         R"({"tokenizer_class":"Gpt NeoxTokenizer"})"},
        DerivedClassCase{"UnderscoreIsNoWordBreak", "{}", R"({"model_type":"GPT_NEOX"})",
                         R"({"tokenizer_class":"Gpt_neoxTokenizer"})"},
        DerivedClassCase{"NamedClassIsKept", R"({"tokenizer_class":"BertTokenizerFast"})",
                         R"({"model_type":"whisper"})",
                         R"({"tokenizer_class":"BertTokenizerFast"})"},
        DerivedClassCase{"NoModelConfig", R"({"eos_token":"</s>"})", nullptr,
                         R"({"eos_token":"</s>"})"},
        DerivedClassCase{"NonStringModelType", R"({"eos_token":"</s>"})", R"({"model_type":1})",
                         R"({"eos_token":"</s>"})"}),
    [](const ::testing::TestParamInfo<DerivedClassCase>& info) {
      // Test names come from each case's name, so names must stay unique and made only of letters,
      // digits and underscores.
      return std::string(info.param.name);
    });

// Derivation only adds to settings that exist: with no tokenizer_config.json, a model type alone
// does not create tokenizer settings.
TEST_F(FolderConfigurationTest, WithoutTokenizerSettingsTheModelTypeAddsNothing) {
  write("tokenizer.json", "{}");
  write("config.json", R"({"model_type":"whisper"})");
  EXPECT_EQ(loader()->tokenizerConfig(), std::nullopt);
}

// tokenizer.json is required. Its absence fails every accessor, not only the one reading tokenizer
// data, with the same case and message.
TEST_F(FolderConfigurationTest, EveryAccessorReportsAMissingTokenizerFile) {
  write("config.json", R"({"model_type":"whisper"})");
  write("tokenizer_config.json", "{}");
  const auto loading = loader();
  for (const auto& access : std::vector<std::function<void()>>{
           [&] { loading->tokenizerConfig(); }, [&] { loading->modelType(); },
           [&] { loading->configPromise.value(); }}) {
    const HubClientError error = hubErrorOf(access);
    EXPECT_EQ(error.errorCase(), HubClientError::Case::configurationMissing);
    EXPECT_STREQ(error.what(), "Required configuration file missing: tokenizer.json");
  }
}

// One row of the bad-file table: which file to overwrite, what to write there, and the error case
// the load must end in.
struct BadFileCase {
  const char* name;
  const char* file;
  const char* content;
  HubClientError::Case expected;
  friend void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }
};

class BadConfigurationFileTest : public FolderConfigurationTest,
                                 public ::testing::WithParamInterface<BadFileCase> {};

// All three files start valid, and then one is overwritten, so the failure can only come from that
// file. Unparsable text gives jsonSerialization, valid JSON that is not an object gives parse, and
// an empty tokenizer_config.json counts as unparsable.
TEST_P(BadConfigurationFileTest, FailsTheLoad) {
  write("tokenizer.json", "{}");
  write("tokenizer_config.json", "{}");
  write("config.json", "{}");
  write(GetParam().file, GetParam().content);
  EXPECT_EQ(hubErrorOf([&] { loader()->configPromise.value(); }).errorCase(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    LanguageModelConfiguration, BadConfigurationFileTest,
    ::testing::Values(BadFileCase{"BrokenTokenizerFile", "tokenizer.json",
                                  "{\"model\":", HubClientError::Case::jsonSerialization},
                      BadFileCase{"TokenizerFileNotAnObject", "tokenizer.json", "[1,2]",
                                  HubClientError::Case::parse},
                      BadFileCase{"BrokenModelConfig", "config.json", "not json",
                                  HubClientError::Case::jsonSerialization},
                      BadFileCase{"EmptyTokenizerSettings", "tokenizer_config.json", "",
                                  HubClientError::Case::jsonSerialization},
                      BadFileCase{"TokenizerSettingsNotAnObject", "tokenizer_config.json",
                                  "\"text\"", HubClientError::Case::parse}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST_F(FolderConfigurationTest, AFileThatCannotBeExaminedIsAFileSystemError) {
  // The link's target is its own name, so resolving it loops. The file can neither be read nor
  // ruled absent, and the load reports a file-system error with a fixed message prefix.
  fs::create_symlink("tokenizer.json", folder_.path() / "tokenizer.json");  // loops on itself
  const HubClientError error = hubErrorOf([&] { load(); });
  EXPECT_EQ(error.errorCase(), HubClientError::Case::fileSystemError);
  EXPECT_TRUE(std::string(error.what()).starts_with("File system error: ")) << error.what();
}

// What stands at a configuration file's name and is no regular file within the bound fails the
// load at once, naming what was found: a named pipe would block it for ever, a device such as
// /dev/zero might never end. A chat template in such a place is no template.
TEST_F(FolderConfigurationTest, AnythingButARegularFileWithinTheBoundIsRefusedWithoutWaiting) {
  // plant creates the non-regular entry at the given path. found is the substring the error
  // message must contain.
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> plant;
    const char* found;  // in the message; nullptr: the load succeeds without the file
  };
  // The over-bound case writes a valid file and then grows it with resize_file to one byte past
  // kConfigurationFileBound, so only its size is wrong; its message must mention "bytes".
  const Case cases[] = {
      {"named pipe", "tokenizer.json", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
       "named pipe"},
      {"link to a device", "config.json",
       [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "device"},
      {"folder", "tokenizer_config.json", [](const fs::path& p) { fs::create_directory(p); },
       "folder"},
      {"past the bound", "tokenizer.json",
       [](const fs::path& p) {
         writeFile(p, "{}");
         fs::resize_file(p, HubApi::kConfigurationFileBound + 1);
       },
       "bytes"},
      {"template in a named pipe", "chat_template.jinja",
       [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, nullptr},
  };
  // Each pass first resets the three files to "{}" and removes whatever stands at the planted
  // path, because mkfifo and create_symlink fail when the name already exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"tokenizer.json", "tokenizer_config.json", "config.json"})
      write(name, "{}");
    const fs::path planted = folder_.path() / c.file;
    fs::remove(planted);
    c.plant(planted);
    // The load runs on its own thread so the main thread can give up after 10 seconds if opening a
    // pipe blocks. The lambda captures c by reference, which stays valid because get() is called
    // within the same pass.
    auto loading = std::async(std::launch::async, [&] {
      if (!c.found) {
        EXPECT_EQ(load().tokenizerConfig, json("{}"));
        return;
      }
      const HubClientError error = hubErrorOf([&] { load(); });
      EXPECT_EQ(error.errorCase(), HubClientError::Case::fileSystemError);
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.found));
    });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Lets a blocked open go on, so that the test can end.
      const int writer = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the load waited on " << c.file;
    }
    // Joins the load thread before the next case reuses the files. remove_all is used because the
    // planted entry may be a folder.
    loading.get();
    fs::remove_all(planted);
  }
}

// ---- from a repository on the hub

class RepositoryConfigurationTest : public ::testing::Test {
 public:
  // The served repository holds the three configuration files, a chat template, and two files no
  // configuration load needs. The network-monitor switch is turned off through the environment of
  // the isolated home.
  RepositoryConfigurationTest()
      : home_(folder_.path() / "home"), server_(folder_.path() / "served") {
    home_.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
    serve("config.json", R"({"model_type":"whisper"})");
    serve("tokenizer_config.json", R"({"eos_token":"<|endoftext|>"})");
    serve("tokenizer.json", R"({"model":{"type":"BPE"}})");
    serve("chat_template.jinja", "{{ messages }}");
    serve("model.safetensors", "weights");
    serve("vocab.json", "{}");
    // A 1 ms retry delay keeps tests that exhaust retries fast.
    hub_.impl.retryDelay = std::chrono::milliseconds(1);
  }

 protected:
  // Served files sit under models/<repo> in the server's root, and cached() names the matching
  // path in the cache the loader writes to.
  void serve(const std::string& name, const std::string& bytes) const {
    writeFile(folder_.path() / "served/models/openai/whisper-tiny" / name, bytes);
  }
  fs::path cached(const std::string& name) const {
    return folder_.path() / "cache/models/openai/whisper-tiny" / name;
  }

  testing::TemporaryFolder folder_;
  testing::IsolatedHome home_;
  testsupport::HubTestServer server_;
  HubApiWrapper hub_{folder_.path() / "cache", std::nullopt, server_.endpoint()};
};

// One loader merges eos_token, the .jinja template and the derived class into the tokenizer
// settings. Only configuration files reach the cache, and the listing is requested exactly once
// for revision v2, even though three accessors read the results.
TEST_F(RepositoryConfigurationTest, FetchesOnlyTheConfigurationFilesAndReadsThemOnce) {
  const LanguageModelConfigurationFromHub loading("openai/whisper-tiny", "v2", hub_);
  EXPECT_EQ(
      loading.tokenizerConfig(),
      json(
          R"({"eos_token":"<|endoftext|>","chat_template":"{{ messages }}","tokenizer_class":"WhisperTokenizer"})"));
  EXPECT_EQ(loading.modelType(), "whisper");
  EXPECT_EQ(loading.configPromise.value().tokenizerData, json(R"({"model":{"type":"BPE"}})"));
  EXPECT_TRUE(fs::exists(cached("tokenizer.json")));
  EXPECT_FALSE(fs::exists(cached("model.safetensors")));
  EXPECT_FALSE(fs::exists(cached("vocab.json")));
  std::size_t listings = 0;
  for (const auto& request : server_.requests()) {
    if (request.path.starts_with("/api/")) {
      ++listings;
      EXPECT_EQ(request.path, "/api/models/openai/whisper-tiny/revision/v2");
    }
  }
  EXPECT_EQ(listings, 1u);
}

// A repository without tokenizer.json fails with configurationMissing, the same case as a local
// folder.
TEST_F(RepositoryConfigurationTest, ARepositoryWithoutTokenizerFileIsMissingConfiguration) {
  fs::remove(folder_.path() / "served/models/openai/whisper-tiny/tokenizer.json");
  const LanguageModelConfigurationFromHub loading("openai/whisper-tiny", "main", hub_);
  EXPECT_EQ(hubErrorOf([&] { loading.tokenizerConfig(); }).errorCase(),
            HubClientError::Case::configurationMissing);
}

// Response bodies are cut short repeatedly, so the load ends in networkError with a fixed message
// prefix.
TEST_F(RepositoryConfigurationTest, BrokenTransfersAreNetworkErrors) {
  server_.cutBodies(2, /*times=*/100);
  const LanguageModelConfigurationFromHub loading("openai/whisper-tiny", "main", hub_);
  const HubClientError error = hubErrorOf([&] { loading.configPromise.value(); });
  EXPECT_EQ(error.errorCase(), HubClientError::Case::networkError);
  EXPECT_TRUE(std::string(error.what()).starts_with("Network error: ")) << error.what();
}

struct HubFailureCase {
  const char* name;
  std::function<void(testsupport::HubTestServer&)> arrange;
  HubClientError::Case expected;
  friend void PrintTo(const HubFailureCase& c, std::ostream* out) { *out << c.name; }
};

class RepositoryFailureTest : public RepositoryConfigurationTest,
                              public ::testing::WithParamInterface<HubFailureCase> {};

// The server is arranged before the loader is built, since the load starts at construction. A
// required token gives authorizationRequired, a 500 on the listing gives httpStatusCode, and a 404
// gives fileNotFound.
TEST_P(RepositoryFailureTest, PassesTheHubErrorOn) {
  GetParam().arrange(server_);
  const LanguageModelConfigurationFromHub loading("openai/whisper-tiny", "main", hub_);
  EXPECT_EQ(hubErrorOf([&] { loading.modelType(); }).errorCase(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    LanguageModelConfiguration, RepositoryFailureTest,
    ::testing::Values(HubFailureCase{"TokenRequired",
                                     [](auto& server) { server.requireToken("secret"); },
                                     HubClientError::Case::authorizationRequired},
                      HubFailureCase{"ListingFails",
                                     [](auto& server) { server.failRequests(500, 1, "/api/"); },
                                     HubClientError::Case::httpStatusCode},
                      HubFailureCase{"UnknownRepository",
                                     [](auto& server) { server.failRequests(404, 1, "/api/"); },
                                     HubClientError::Case::fileNotFound}),
    [](const ::testing::TestParamInfo<HubFailureCase>& info) {
      return std::string(info.param.name);
    });

// Nothing listens at the endpoint, so fetching the listing fails as a downloadError, which is a
// different case from the networkError of cut transfers.
TEST(HubUnreachableTest, AListingThatCannotBeFetchedIsADownloadError) {
  testing::TemporaryFolder folder;
  testing::IsolatedHome home(folder.path() / "home");
  home.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
  // Port 1 on the loopback address: nothing listens there.
  const HubApiWrapper hub(folder.path() / "cache", std::nullopt, "http://127.0.0.1:1");
  const LanguageModelConfigurationFromHub loading("openai/whisper-tiny", "main", hub);
  EXPECT_EQ(hubErrorOf([&] { loading.tokenizerConfig(); }).errorCase(),
            HubClientError::Case::downloadError);
}

// A hub whose every request waits until the test lets it answer (404).
class HeldHubTest : public ::testing::Test {
 public:
  // Each request signals arrived_, then blocks for up to 30 seconds on release_ before answering
  // 404. answered_ records whether the handler was released (1) or timed out (-1), so 0 proves no
  // answer has been sent yet.
  HeldHubTest() : home_(folder_.path() / "home") {
    home_.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
    server_ = std::make_unique<testsupport::HttpTestServer>(
        [this](const testsupport::TestRequest&, testsupport::TestConnection& connection) {
          arrived_.release();
          answered_ = !release_.try_acquire_for(std::chrono::seconds(30)) ? -1 : 1;
          connection.respond(404, {}, "Not Found");
        });
  }
  // Releases enough permits to free any handler still waiting, so stopping the server does not sit
  // out the 30-second wait.
  ~HeldHubTest() override {
    release_.release(100);
    server_.reset();
  }

 protected:
  // Each call builds a new wrapper over the same cache and server URL.
  HubApiWrapper hub() const {
    return HubApiWrapper(folder_.path() / "cache", std::nullopt, server_->baseUrl());
  }
  void waitForRequest() {
    ASSERT_TRUE(arrived_.try_acquire_for(std::chrono::seconds(20))) << "no request arrived";
  }

  testing::TemporaryFolder folder_;
  testing::IsolatedHome home_;
  std::counting_semaphore<1000> arrived_{0};
  std::counting_semaphore<1000> release_{0};
  std::atomic<int> answered_{0};  // 1 once released, -1 when the wait ran out
  std::unique_ptr<testsupport::HttpTestServer> server_;
};

// The copied promise keeps the outcome reachable after its owner is gone. reset() returns while
// the request is still held (answered_ is 0), so destruction does not block. After release, the
// copy still gets fileNotFound, so the load was not cancelled either.
TEST_F(HeldHubTest, DestructionNeitherWaitsForNorCancelsTheLoad) {
  auto loading =
      std::make_unique<LanguageModelConfigurationFromHub>("openai/whisper-tiny", "main", hub());
  const LanguageModelConfigurationFromHub::ConfigPromise promise = loading->configPromise;
  waitForRequest();
  loading.reset();
  EXPECT_EQ(answered_, 0) << "destruction waited for the hub";
  release_.release();
  // The load went on without its owner and still delivers its outcome.
  EXPECT_EQ(hubErrorOf([&] { promise.value(); }).errorCase(), HubClientError::Case::fileNotFound);
}

// The task blocks in modelType() on the held load. Cancelling it ends its wait with
// CancellationError within 20 seconds while the request is still unanswered, and tokenizerConfig()
// on the same loader then gets the hub's 404 as fileNotFound.
TEST_F(HeldHubTest, AWaiterWhoseTaskIsCancelledStopsWaiting) {
  const LanguageModelConfigurationFromHub loading("openai/whisper-tiny", "main", hub());
  waitForRequest();
  platform::Task<void> waiter([&] { loading.modelType(); });
  waiter.cancel();
  ASSERT_TRUE(waiter.waitFor(std::chrono::seconds(20)));
  EXPECT_THROW(waiter.value(), platform::CancellationError);
  EXPECT_EQ(answered_, 0);
  release_.release();
  // The load itself was not cancelled: other waiters still get its outcome.
  EXPECT_EQ(hubErrorOf([&] { loading.tokenizerConfig(); }).errorCase(),
            HubClientError::Case::fileNotFound);
}

}  // namespace
}  // namespace morvane
