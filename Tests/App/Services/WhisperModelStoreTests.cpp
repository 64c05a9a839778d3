#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "CheckpointHub.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/ML/Conversion/StagedFolder.h"
#include "Services/WhisperModelStore.h"
#include "Support/Files/TemporaryFolder.h"
#include "Support/Process/ChildProcess.h"

namespace quibrant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void touch(const fs::path& path) {
  std::ofstream(path).put('x');
}

class WhisperModelStoreTest : public test::ModelStoreTest {
 protected:
  WhisperModelStore store(const std::string& name = "base") const {
    return WhisperModelStore(name, {base.path(), hub.endpoint()});
  }
  fs::path checkpointFolder() const { return base.path() / "models/openai/whisper-base"; }
  // The names in the model folder's parent but the downloads' lock, sorted.
  std::vector<std::string> besideTheModelFolder() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(modelFolder().parent_path(), ignored)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".lock")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(WhisperModelStoreTest, DownloadFetchesConvertsAndKeepsOnlyTheModelFolder) {
  test::ProgressRecorder recorder;
  const fs::path folder = store().download(std::ref(recorder));
  EXPECT_EQ(folder, modelFolder());
  EXPECT_EQ(store().installedModelFolder(), modelFolder());
  EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(checkpointFolder()));
  ASSERT_FALSE(recorder.values.empty());
  EXPECT_TRUE(std::is_sorted(recorder.values.begin(), recorder.values.end()));
  EXPECT_TRUE(std::any_of(recorder.values.begin(), recorder.values.end(), [](double f) {
    return f > 0 && f < 0.9;
  })) << "no progress while fetching";
  EXPECT_TRUE(std::any_of(recorder.values.begin(), recorder.values.end(), [](double f) {
    return f > 0.9 && f < 1;
  })) << "no progress while converting";
  EXPECT_DOUBLE_EQ(recorder.values.back(), 1.0);
  // Only the files the converter reads were fetched.
  for (const auto& request : hub.server().requests()) {
    EXPECT_EQ(request.path.find("reference.safetensors"), std::string::npos) << request.path;
  }
}

TEST_F(WhisperModelStoreTest, TheFoldersADownloadMakesAreTheUsersAloneWhateverTheUmask) {
  const fs::path data = base.path() / "data";
  const mode_t previous = ::umask(0);
  WhisperModelStore("base", {data / "Quibrant", hub.endpoint()}).download({});
  ::umask(previous);
  for (const char* made : {"", "/Quibrant", "/Quibrant/models", "/Quibrant/models/dereridide",
                           "/Quibrant/models/dereridide/telvari-coreml"}) {
    struct stat status {};
    ASSERT_EQ(::stat((data.string() + made).c_str(), &status), 0) << made;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
  }
}

TEST_F(WhisperModelStoreTest, AFolderMissingAnyRequiredItemIsNotInstalled) {
  EXPECT_EQ(store().installedModelFolder(), std::nullopt);
  for (const char* missing : WhisperModelStore::requiredItems) {
    fs::remove_all(modelFolder());
    fs::create_directories(modelFolder());
    for (const char* item : WhisperModelStore::requiredItems) {
      if (std::string(item) != missing) touch(modelFolder() / item);
    }
    EXPECT_EQ(store().installedModelFolder(), std::nullopt) << "without " << missing;
  }
  touch(modelFolder() / "TextDecoder.mlmodelc");
  touch(modelFolder() / "config.json");
  EXPECT_EQ(store().installedModelFolder(), modelFolder());
  EXPECT_EQ(WhisperModelStore("base", {std::nullopt, std::nullopt}).installedModelFolder(),
            std::nullopt);
}

TEST_F(WhisperModelStoreTest, AnIncompleteModelFolderIsReplacedWhole) {
  fs::create_directories(modelFolder() / "AudioEncoder.mlmodelc");
  touch(modelFolder() / "config.json");
  touch(modelFolder() / "left over");
  store().download({});
  EXPECT_EQ(store().installedModelFolder(), modelFolder());
  EXPECT_FALSE(fs::exists(modelFolder() / "left over"));
}

TEST_F(WhisperModelStoreTest, CheckpointRepositoriesOfTheModelSizes) {
  EXPECT_EQ(store("base").checkpointRepository(), "openai/whisper-base");
  EXPECT_EQ(store("large-v3-v20240930_626MB").checkpointRepository(),
            "openai/whisper-large-v3-turbo");
  EXPECT_EQ(store("small").checkpointRepository(), "openai/whisper-small");
}

TEST_F(WhisperModelStoreTest, ATransferCutHalfWayResumesAtTheNextTry) {
  // The weights' first transfer is cut after 12 MB (the hub client keeps the first 10 MB) and every
  // later request for them fails, so the first try gives up half-way.
  hub.server().setLargeFileThreshold(std::uintmax_t(1) << 40);
  auto* server = &hub.server();
  hub.server().onRequest([server](const testsupport::RecordedRequest& request) {
    if (!request.path.ends_with("model.safetensors")) return;
    if (request.method == "HEAD") server->cutBodies(12'000'000, 1);
    if (request.method == "GET") server->failRequests(500, 1000, "model.safetensors");
  });
  EXPECT_ANY_THROW(store().download({}));
  EXPECT_FALSE(fs::exists(modelFolder()));

  hub.server().onRequest({});
  hub.server().failRequests(500, 0, "model.safetensors");
  hub.server().clearRequests();
  store().download({});
  EXPECT_TRUE(store().installedModelFolder());
  const auto ranges = hub.rangesOfTheWeights();
  ASSERT_FALSE(ranges.empty());
  EXPECT_NE(ranges.front(), "none") << "the weights were fetched again from the start";
}

TEST_F(WhisperModelStoreTest, CancellingLeavesNoModelFolder) {
  // The weights' transfer stops half-way and waits: only the cancellation can end it.
  std::atomic<bool> fetchingWeights{false};
  auto* server = &hub.server();
  hub.server().onRequest([&, server](const testsupport::RecordedRequest& request) {
    if (!request.path.ends_with("model.safetensors")) return;
    if (request.method == "HEAD") server->stallBody(4'000'000);
    if (request.method == "GET") fetchingWeights = true;
  });
  platform::Task<> download([&] { store().download({}); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fetchingWeights && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(fetchingWeights);
  std::this_thread::sleep_for(100ms);  // into the stalled body
  download.cancel();
  ASSERT_TRUE(download.waitFor(20s));
  EXPECT_ANY_THROW(download.value());
  EXPECT_FALSE(fs::exists(modelFolder()));
  EXPECT_EQ(besideTheModelFolder(), std::vector<std::string>{})
      << "something half-written was left beside the model folder";
}

// The second half of StaleStagingFoldersGoWhenADownloadStartsAndLiveOnesStay, run only when
// started by it: a conversion of another model, building its folder until it is killed.
TEST(ModelStoreChildProcess, BuildsAStagingFolder) {
  const char* target = std::getenv("QUIBRANT_TEST_STAGED_TARGET");
  const char* started = std::getenv("QUIBRANT_TEST_STARTED");
  if (!target || !started) GTEST_SKIP() << "started by StaleStagingFoldersGo…";
  const platform::ml::StagedFolder staged{fs::path(target)};
  touch(staged.path() / "config.json");
  // The staging folder's name, put in place whole.
  std::ofstream(fs::path(started) / "name.tmp") << staged.path().filename().string();
  fs::rename(fs::path(started) / "name.tmp", fs::path(started) / "name");
  std::this_thread::sleep_for(60s);
}

// A download first removes what conversions killed part-way left beside the model folder, before
// it takes room of its own; a staging folder that a living conversion holds stays.
TEST_F(WhisperModelStoreTest, StaleStagingFoldersGoWhenADownloadStartsAndLiveOnesStay) {
  const testsupport::TemporaryFolder started;
  const testsupport::ChildProcess converting(
      {"/proc/self/exe", "--gtest_filter=ModelStoreChildProcess.BuildsAStagingFolder"},
      {{"QUIBRANT_TEST_STAGED_TARGET",
        (modelFolder().parent_path() / "openai_whisper-small").string()},
       {"QUIBRANT_TEST_STARTED", started.path().string()}});
  const auto named = started.path() / "name";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(named) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(named)) << "the conversion did not start";
  std::string live;
  std::ifstream(named) >> live;
  ASSERT_TRUE(fs::exists(modelFolder().parent_path() / live / "config.json")) << live;

  const auto stale = modelFolder().parent_path() / ".openai_whisper-base.tmp-Ab12Cd";
  fs::create_directories(stale / "TextDecoder.mlmodelc");
  touch(stale / "TextDecoder.mlmodelc" / "weights.safetensors");

  std::once_flag once;
  std::vector<std::string> whenTheFetchBegan;
  store().download(
      [&](double) { std::call_once(once, [&] { whenTheFetchBegan = besideTheModelFolder(); }); });
  EXPECT_EQ(whenTheFetchBegan, std::vector<std::string>{live});
  EXPECT_EQ(besideTheModelFolder(), (std::vector<std::string>{live, "openai_whisper-base"}));
  EXPECT_TRUE(fs::exists(modelFolder().parent_path() / live / "config.json"));
  EXPECT_EQ(store().installedModelFolder(), modelFolder());
}

// The second half of TwoProcessesDownloadingOneModelTakeTurns: runs only when started by it.
TEST(ModelStoreChildProcess, DownloadsTheModel) {
  const char* base = std::getenv("QUIBRANT_TEST_MODEL_BASE");
  const char* endpoint = std::getenv("QUIBRANT_TEST_HUB");
  const char* started = std::getenv("QUIBRANT_TEST_STARTED");
  if (!base || !endpoint || !started) GTEST_SKIP() << "started by TwoProcessesDownloading…";
  const WhisperModelStore store("base", {fs::path(base), std::string(endpoint)});
  touch(fs::path(started) / std::to_string(::getpid()));
  EXPECT_EQ(store.download({}), store.modelFolder());
}

// Two instances of the program, or a retry while a download runs: the second download waits for
// the first and then finds the model in place, instead of converting from a checkpoint the first
// has removed and replacing its folder with a lesser one.
TEST_F(WhisperModelStoreTest, TwoProcessesDownloadingOneModelTakeTurns) {
  // The first download's weights are held until the second process has started its own. The
  // hold outlives the test for a request that might still come after a failure.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool weightsAsked = false, released = false;
  };
  const auto hold = std::make_shared<Hold>();
  hub.server().onRequest([hold](const testsupport::RecordedRequest& request) {
    if (request.method != "GET" || !request.path.ends_with("model.safetensors")) return;
    std::unique_lock lock(hold->mutex);
    hold->weightsAsked = true;
    hold->changed.notify_all();
    hold->changed.wait_for(lock, 30s, [&] { return hold->released; });
  });
  const testsupport::TemporaryFolder started;
  const std::map<std::string, std::string> environment = {
      {"QUIBRANT_TEST_MODEL_BASE", base.path().string()},
      {"QUIBRANT_TEST_HUB", hub.endpoint()},
      {"QUIBRANT_TEST_STARTED", started.path().string()}};
  const std::vector<std::string> program = {
      "/proc/self/exe", "--gtest_filter=ModelStoreChildProcess.DownloadsTheModel"};

  testsupport::ChildProcess first(program, environment);
  {
    std::unique_lock lock(hold->mutex);
    ASSERT_TRUE(hold->changed.wait_for(lock, 30s, [&] { return hold->weightsAsked; }));
  }
  testsupport::ChildProcess second(program, environment);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::distance(fs::directory_iterator(started.path()), {}) < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(500ms);  // time for a second download that did not wait to begin
  {
    std::lock_guard lock(hold->mutex);
    hold->released = true;
    hold->changed.notify_all();
  }
  EXPECT_EQ(first.wait(60s), 0);
  EXPECT_EQ(second.wait(60s), 0);

  // The hub was asked for the repository once: the second process fetched nothing.
  const auto requests = hub.server().requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& request) { return request.path.starts_with("/api/"); }),
            1);
  EXPECT_EQ(store().installedModelFolder(), modelFolder());
  for (const char* file :
       {"config.json", "generation_config.json", "tokenizer.json", "tokenizer_config.json"}) {
    EXPECT_TRUE(fs::exists(modelFolder() / file)) << file;
  }
  EXPECT_FALSE(fs::exists(checkpointFolder()));
  EXPECT_EQ(besideTheModelFolder(), std::vector<std::string>{"openai_whisper-base"});
}

}  // namespace
}  // namespace quibrant
