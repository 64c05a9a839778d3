/*
 * Drives ModelManager's state machine over the hub test server. WhisperModelLoader stands in as
 * the loader but still loads the three served models through the platform runtime. The fixture
 * builds each manager with a downloader into a per-test cache and a state callback that records
 * every transition. transitions() hands that list over and empties it, so each check sees only
 * what happened since the previous one. CapturedLog installs a debug-level logging callback for
 * its lifetime so tests can check log lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HubTestSupport.h"
#include "ModelRepoSupport.h"
#include "MorvaneCore/Hub/HubClientError.h"
#include "MorvaneCore/Hub/ModelManager.h"
#include "MorvaneCore/Logging.h"
#include "MorvaneCore/MorvaneCoreError.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/ML/MLModel.h"
#include "Platform/ML/MLModelError.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::kModelRepo;
using testing::ServedModels;
using Transition = std::pair<ModelState, ModelState>;

// Every wait in this file is bounded by this, so a hang fails the test instead of blocking it.
constexpr auto kBound = std::chrono::seconds(30);

// Loads the three Whisper models through the model runtime, counts its calls and notices calls
// that overlap. With a gate, resolveModels waits for it after announcing that it has started.
class WhisperModelLoader : public ModelLoader {
 public:
  // With a folder, modelFolder reports it and the manager skips the download, as
  // ALoaderFolderIsAdoptedWithoutDownloading shows.
  explicit WhisperModelLoader(std::optional<std::string> folder = std::nullopt)
      : folder_(std::move(folder)) {}

  std::optional<std::string> modelFolder() const override { return folder_; }

  std::string resolveModels(const ModelDownloader& downloader,
                            const ModelDownloader::ProgressCallback& progressCallback) override {
    Busy busy(*this);
    ++resolveCalls;
    // started is announced before waiting, so the test knows this run is inside the loader. A
    // promise can be set only once, so a gated loader expects a single resolve call.
    if (gate) {
      started.set_value();
      // A gate that stays shut records a failure and lets the run go on rather than hanging.
      if (gate->wait_for(kBound) != std::future_status::ready)
        ADD_FAILURE() << "the gate never opened";
    }
    const ModelInfo info = ServedModels::flat();
    return info
        .modelURL(
            downloader.resolveRepo({info.downloadPattern()}, std::nullopt, true, progressCallback))
        .string();
  }

  void load(const std::string& from, bool prewarm) override {
    Busy busy(*this);
    ++loadCalls;
    std::vector<std::shared_ptr<const platform::ml::MLModel>> loaded;
    // Each model is read from <from>/<name>.mlmodelc. A folder without them makes the load throw,
    // which is how the empty-folder test gets MLModelError.
    for (const char* name : testing::kModelNames) {
      loaded.push_back(
          platform::ml::MLModel::load(fs::path(from) / (std::string(name) + ".mlmodelc")));
    }
    // Only the swap of models_ is locked. The loading itself runs outside the mutex, and
    // overlapping calls are detected by Busy instead.
    std::lock_guard lock(mutex_);
    // Prewarming only proves that the models load.
    models_ = prewarm ? decltype(loaded)() : std::move(loaded);
  }

  void unload() override {
    Busy busy(*this);
    ++unloadCalls;
    std::lock_guard lock(mutex_);
    models_.clear();
  }

  std::size_t loadedModels() const {
    std::lock_guard lock(mutex_);
    return models_.size();
  }

  std::atomic<int> resolveCalls{0};
  std::atomic<int> loadCalls{0};
  std::atomic<int> unloadCalls{0};
  std::atomic<bool> overlapped{false};
  std::optional<std::shared_future<void>> gate;
  std::promise<void> started;

 private:
  // Counts the calls currently inside the loader, for the lifetime of one call. The atomic
  // increment returns the new count, so a value above 1 means another call was already in.
  struct Busy {
    explicit Busy(WhisperModelLoader& loader) : loader(loader) {
      if (++loader.busy_ > 1) loader.overlapped = true;
    }
    ~Busy() { --loader.busy_; }
    WhisperModelLoader& loader;
  };

  std::optional<std::string> folder_;
  std::atomic<int> busy_{0};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const platform::ml::MLModel>> models_;
};

// Every log line of the scope, at every level.
class CapturedLog {
 public:
  // Saves the current level and callback, then logs at debug so every line reaches the capture.
  // Lines logged before construction are not seen, which LoadingWhatIsLoadedIsLoggedAndSkipped
  // relies on.
  CapturedLog()
      : level_(Logging::shared().logLevel()), callback_(Logging::shared().loggingCallback()) {
    Logging::updateLogLevel(Logging::LogLevel::debug);
    // The callback captures this, so the object must outlive any logging it receives. The
    // destructor restores the saved callback before the saved level.
    Logging::updateCallback([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~CapturedLog() {
    Logging::updateCallback(callback_);
    Logging::updateLogLevel(level_);
  }
  bool contains(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // For log lines that end with an error text the test cannot predict.
  bool containsPrefix(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  }

 private:
  Logging::LogLevel level_;
  Logging::Callback callback_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ModelManagerTest : public ::testing::Test {
 public:
  // The server serves the repository built once by ServedModels::shared(), and each test gets its
  // own home below a temporary folder.
  ModelManagerTest() : home_(folder_.path() / "home"), server_(ServedModels::shared().root()) {
    // The NetworkMonitor test shows that "1" keeps offline mode off whatever the network path
    // reports, so a path change cannot turn these downloads offline.
    home_.environment.set("CI_DISABLE_NETWORK_MONITOR", "1");
    // Files over 1024 bytes take the test server's large-file path.
    server_.setLargeFileThreshold(1024);
  }

 protected:
  // A downloader for kModelRepo at revision "main", writing into this test's cache and talking to
  // endpoint.
  std::shared_ptr<const ModelDownloader> downloader(const std::string& endpoint) const {
    return std::make_shared<ModelDownloader>(ModelDownloadConfig{
        cache().string(), kModelRepo, std::nullopt, std::nullopt, false, endpoint, "main"});
  }
  // A manager over the hub test server whose callback records every transition.
  template <class Manager = ModelManager>
  std::unique_ptr<Manager> manager(std::shared_ptr<WhisperModelLoader> loader,
                                   const std::string& endpoint = "") {
    // An empty endpoint means the test server. Tests pass kUnreachableEndpoint to make the
    // download fail.
    auto made = std::make_unique<Manager>(
        loader, downloader(endpoint.empty() ? server_.endpoint() : endpoint));
    // Transitions can arrive from worker threads, so the list is guarded by mutex_.
    made->setModelStateCallback([this](ModelState old, ModelState now) {
      std::lock_guard lock(mutex_);
      transitions_.emplace_back(old, now);
    });
    return made;
  }
  std::vector<Transition> transitions() {
    std::lock_guard lock(mutex_);
    return std::exchange(transitions_, {});
  }

  fs::path cache() const { return folder_.path() / "cache"; }
  // Where a download lands: the flat model's folder below cache/models/owner/models.
  fs::path cachedModel() const {
    return ServedModels::flat().modelURL(cache() / "models" / kModelRepo);
  }
  // The served copy of the flat model. A loader given this folder needs no download.
  std::string servedModel() const {
    return ServedModels::flat().modelURL(ServedModels::shared().repoFolder()).string();
  }

  testing::TemporaryFolder folder_;
  testing::IsolatedHome home_;
  testsupport::HubTestServer server_;
  std::mutex mutex_;
  std::vector<Transition> transitions_;
};

// The first call runs the four steps from unloaded to loaded. The second call finds the models
// loaded, records no transitions and does not call the loader again.
TEST_F(ModelManagerTest, TheFirstEnsureModelsLoadedDownloadsThenLoads) {
  auto loader = std::make_shared<WhisperModelLoader>();
  auto models = manager(loader);
  models->ensureModelsLoaded();

  EXPECT_EQ(transitions(),
            (std::vector<Transition>{{ModelState::unloaded, ModelState::downloading},
                                     {ModelState::downloading, ModelState::downloaded},
                                     {ModelState::downloaded, ModelState::loading},
                                     {ModelState::loading, ModelState::loaded}}));
  EXPECT_EQ(models->modelPath(), cachedModel());
  EXPECT_EQ(loader->loadedModels(), 3u);
  EXPECT_TRUE(models->isLoaded());

  models->ensureModelsLoaded();
  EXPECT_TRUE(transitions().empty());
  EXPECT_EQ(loader->resolveCalls, 1);
  EXPECT_EQ(loader->loadCalls, 1);
}

// A loader folder jumps straight from unloaded to downloaded: resolveModels is never called and
// the server sees no request.
TEST_F(ModelManagerTest, ALoaderFolderIsAdoptedWithoutDownloading) {
  auto loader = std::make_shared<WhisperModelLoader>(servedModel());
  auto models = manager(loader);
  models->ensureModelsLoaded();

  EXPECT_EQ(transitions(), (std::vector<Transition>{{ModelState::unloaded, ModelState::downloaded},
                                                    {ModelState::downloaded, ModelState::loading},
                                                    {ModelState::loading, ModelState::loaded}}));
  EXPECT_EQ(models->modelPath(), fs::path(servedModel()));
  EXPECT_EQ(models->modelFolder(), fs::path(servedModel()));
  EXPECT_EQ(loader->resolveCalls, 0);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelManagerTest, PrewarmLoadAndUnloadThroughTheRuntime) {
  auto loader = std::make_shared<WhisperModelLoader>();
  auto models = manager(loader);

  // Prewarming passes through downloaded, prewarming and prewarmed. The loader keeps no models,
  // and prewarmed does not count as available.
  models->prewarmModels();
  EXPECT_EQ(transitions(),
            (std::vector<Transition>{{ModelState::unloaded, ModelState::downloading},
                                     {ModelState::downloading, ModelState::downloaded},
                                     {ModelState::downloaded, ModelState::prewarming},
                                     {ModelState::prewarming, ModelState::prewarmed}}));
  EXPECT_EQ(loader->loadedModels(), 0u);
  EXPECT_FALSE(models->isAvailable());
  models->prewarmModels();
  EXPECT_TRUE(transitions().empty());

  // Loading from prewarmed reuses the downloaded path, which is why resolveCalls is still 1 at the
  // end.
  models->loadModels();
  EXPECT_EQ(transitions(), (std::vector<Transition>{{ModelState::prewarmed, ModelState::loading},
                                                    {ModelState::loading, ModelState::loaded}}));
  EXPECT_EQ(loader->loadedModels(), 3u);

  models->unloadModels();
  EXPECT_EQ(transitions(),
            (std::vector<Transition>{{ModelState::loaded, ModelState::unloading},
                                     {ModelState::unloading, ModelState::unloaded}}));
  EXPECT_EQ(loader->loadedModels(), 0u);
  // A second unload from unloaded is a no-op: it records no transitions and unloadCalls stays at
  // 1.
  models->unloadModels();
  EXPECT_TRUE(transitions().empty());
  EXPECT_EQ(loader->unloadCalls, 1);
  EXPECT_EQ(loader->resolveCalls, 1);
}

TEST_F(ModelManagerTest, LoadingWhatIsLoadedIsLoggedAndSkipped) {
  auto loader = std::make_shared<WhisperModelLoader>(servedModel());
  auto models = manager(loader);
  models->loadModels();
  // Constructed after the first load, so only the second, skipped load's line is captured.
  CapturedLog log;
  models->loadModels();
  EXPECT_TRUE(log.contains("[ModelManager] Models already loaded, skipping"));
  EXPECT_EQ(loader->loadCalls, 1);
}

TEST_F(ModelManagerTest, AFailedDownloadReturnsToUnloadedAndPassesTheErrorOn) {
  auto loader = std::make_shared<WhisperModelLoader>();
  // Nothing listens on this endpoint, so resolveRepo throws HubClientError. The manager logs it,
  // falls back to unloaded and rethrows, leaving no model path.
  auto models = manager(loader, testing::kUnreachableEndpoint);
  CapturedLog log;
  EXPECT_THROW(models->ensureModelsLoaded(), Hub::HubClientError);
  EXPECT_EQ(transitions(),
            (std::vector<Transition>{{ModelState::unloaded, ModelState::downloading},
                                     {ModelState::downloading, ModelState::unloaded}}));
  EXPECT_TRUE(log.containsPrefix("[ModelManager] Failed to download models: "));
  EXPECT_FALSE(models->modelPath());
}

// The empty folder skips the download but holds no models, so load throws. Because the state
// returns to unloaded, the second call reaches the loader again and loadCalls is 2.
TEST_F(ModelManagerTest, AFailedLoadReturnsToUnloadedAndALaterCallTriesAgain) {
  const fs::path empty = folder_.path() / "empty";
  fs::create_directories(empty);
  auto loader = std::make_shared<WhisperModelLoader>(empty.string());
  auto models = manager(loader);
  CapturedLog log;
  EXPECT_THROW(models->ensureModelsLoaded(), platform::ml::MLModelError);
  EXPECT_EQ(transitions(), (std::vector<Transition>{{ModelState::unloaded, ModelState::downloaded},
                                                    {ModelState::downloaded, ModelState::loading},
                                                    {ModelState::loading, ModelState::unloaded}}));
  EXPECT_TRUE(log.containsPrefix("[ModelManager] Failed to load models: "));
  EXPECT_THROW(models->ensureModelsLoaded(), platform::ml::MLModelError);
  EXPECT_EQ(loader->loadCalls, 2);
}

enum class Operation { prewarm, load };

// hasFolder decides whether the loader offers servedModel(). Without it no download has run, so
// the manager has no model path.
struct RefusalCase {
  const char* name;
  ModelState state;
  bool hasFolder;
  Operation operation;
  const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class ModelManagerRefusals : public ModelManagerTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ModelManagerRefusals, AnOperationTheStateDoesNotAllowChangesNothing) {
  const auto& c = GetParam();
  auto loader = std::make_shared<WhisperModelLoader>(c.hasFolder ? std::optional(servedModel())
                                                                 : std::nullopt);
  auto models = manager(loader);
  // setModelState forces the starting state. The following transitions() call discards that forced
  // change, so the final check sees only what the refused call did.
  models->setModelState(c.state);
  transitions();
  try {
    c.operation == Operation::prewarm ? models->prewarmModels() : models->loadModels();
    FAIL() << "no error";
  } catch (const MorvaneCoreError& error) {
    EXPECT_EQ(error.errorCase(), MorvaneCoreError::Case::invalidConfiguration);
    EXPECT_STREQ(error.what(), c.message);
  }
  EXPECT_EQ(models->modelState(), c.state);
  EXPECT_TRUE(transitions().empty());
  // A refusal must happen before the loader is reached.
  EXPECT_EQ(loader->loadCalls + loader->resolveCalls, 0);
}

constexpr const char* kNoModelPath =
    "No model path available. Call downloadModels() first, or provide modelFolder.";

// Messages use each state's description, which for prewarming reads "Specializing". A downloaded
// state with no model path is refused with kNoModelPath for both operations.
INSTANTIATE_TEST_SUITE_P(
    ModelManager, ModelManagerRefusals,
    ::testing::Values(RefusalCase{"PrewarmWhenLoaded", ModelState::loaded, true, Operation::prewarm,
                                  "Cannot prewarm in state: Loaded"},
                      RefusalCase{"PrewarmWhileLoading", ModelState::loading, true,
                                  Operation::prewarm, "Cannot prewarm in state: Loading"},
                      RefusalCase{"LoadWhileDownloading", ModelState::downloading, true,
                                  Operation::load, "Cannot load in state: Downloading"},
                      RefusalCase{"LoadWhilePrewarming", ModelState::prewarming, true,
                                  Operation::load, "Cannot load in state: Specializing"},
                      RefusalCase{"LoadWithoutAModelPath", ModelState::downloaded, false,
                                  Operation::load, kNoModelPath},
                      RefusalCase{"PrewarmWithoutAModelPath", ModelState::downloaded, false,
                                  Operation::prewarm, kNoModelPath}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected flags per state. PrintTo and the case name both use description(state).
struct AvailabilityCase {
  ModelState state;
  bool available;
  bool loaded;
};
void PrintTo(const AvailabilityCase& c, std::ostream* out) {
  *out << description(c.state);
}

class ModelManagerAvailability : public ModelManagerTest,
                                 public ::testing::WithParamInterface<AvailabilityCase> {};

TEST_P(ModelManagerAvailability, FollowsTheState) {
  auto models = manager(std::make_shared<WhisperModelLoader>());
  models->setModelState(GetParam().state);
  EXPECT_EQ(models->isAvailable(), GetParam().available);
  EXPECT_EQ(models->isLoaded(), GetParam().loaded);
}

// Only loading, loaded and downloaded count as available, and only loaded counts as loaded.
INSTANTIATE_TEST_SUITE_P(ModelManager, ModelManagerAvailability,
                         ::testing::Values(AvailabilityCase{ModelState::unloading, false, false},
                                           AvailabilityCase{ModelState::unloaded, false, false},
                                           AvailabilityCase{ModelState::loading, true, false},
                                           AvailabilityCase{ModelState::loaded, true, true},
                                           AvailabilityCase{ModelState::prewarming, false, false},
                                           AvailabilityCase{ModelState::prewarmed, false, false},
                                           AvailabilityCase{ModelState::downloading, false, false},
                                           AvailabilityCase{ModelState::downloaded, true, false}),
                         [](const auto& info) { return description(info.param.state); });

// The manager starts unloaded, so setting unloaded calls nothing, and repeating downloaded reports
// only the first change.
TEST_F(ModelManagerTest, SettingTheCurrentStateCallsNoCallback) {
  auto models = manager(std::make_shared<WhisperModelLoader>());
  models->setModelState(ModelState::unloaded);
  EXPECT_TRUE(transitions().empty());
  models->setModelState(ModelState::downloaded);
  models->setModelState(ModelState::downloaded);
  EXPECT_EQ(transitions(),
            (std::vector<Transition>{{ModelState::unloaded, ModelState::downloaded}}));
}

// A subclass that reuses ModelManager's constructors, to show that loggerName follows the dynamic
// class name.
class SpeechModels : public ModelManager {
 public:
  using ModelManager::ModelManager;
};

TEST_F(ModelManagerTest, LogLinesArePrefixedWithTheClassName) {
  auto plain = manager(std::make_shared<WhisperModelLoader>(servedModel()));
  auto named = manager<SpeechModels>(std::make_shared<WhisperModelLoader>(servedModel()));
  EXPECT_EQ(plain->loggerName(), "ModelManager");
  EXPECT_EQ(named->loggerName(), "SpeechModels");
  CapturedLog log;
  // With a loader folder, the first call logs the skip and leaves the state at downloaded. The
  // second call then finds it downloaded and logs that instead.
  named->downloadModels();
  EXPECT_TRUE(log.contains("[SpeechModels] modelFolder is set, skipping download"));
  named->downloadModels();
  EXPECT_TRUE(log.contains(
      "[SpeechModels] Models already downloaded (state: Downloaded), skipping download"));
}

// The gate holds the first run inside resolveModels until the second thread is running, so the
// second ensureModelsLoaded meets a run in progress. Afterwards, one resolve, one load and the
// usual four transitions show that the second call shared the first run.
TEST_F(ModelManagerTest, ConcurrentEnsureModelsLoadedShareOneRun) {
  auto loader = std::make_shared<WhisperModelLoader>();
  std::promise<void> open;
  loader->gate = open.get_future().share();
  auto models = manager(loader);

  platform::Task<void> first([&] { models->ensureModelsLoaded(); });
  ASSERT_EQ(loader->started.get_future().wait_for(kBound), std::future_status::ready);
  std::promise<void> secondStarted;
  platform::Task<void> second([&] {
    secondStarted.set_value();
    models->ensureModelsLoaded();
  });
  ASSERT_EQ(secondStarted.get_future().wait_for(kBound), std::future_status::ready);
  open.set_value();
  ASSERT_TRUE(first.waitFor(kBound));
  ASSERT_TRUE(second.waitFor(kBound));
  first.value();
  second.value();

  EXPECT_EQ(loader->resolveCalls, 1);
  EXPECT_EQ(loader->loadCalls, 1);
  EXPECT_EQ(transitions().size(), 4u);
  EXPECT_TRUE(models->isLoaded());
}

// Without a lock the threads would interleave inside the loader and lose state changes.
TEST_F(ModelManagerTest, OperationsFromSeveralThreadsRunOneAtATime) {
  auto loader = std::make_shared<WhisperModelLoader>(servedModel());
  auto models = manager(loader);
  std::atomic<bool> consistent{true};
  // Replaces the fixture callback. Besides recording, it checks that the state read back inside
  // the callback already equals the new state; this fails if another thread changes the state
  // between the change and its report.
  models->setModelStateCallback([&](ModelState old, ModelState now) {
    if (models->modelState() != now) consistent = false;
    std::lock_guard lock(mutex_);
    transitions_.emplace_back(old, now);
  });

  constexpr int kWorkers = 8;
  // The latch releases all eight workers at once to make contention likely.
  std::latch ready(kWorkers);
  std::vector<std::unique_ptr<platform::Task<void>>> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    workers.push_back(std::make_unique<platform::Task<void>>([&models, &ready, worker] {
      ready.arrive_and_wait();
      for (int round = 0; round < 10; ++round) {
        try {
          // (worker + round) % 3 == 0 puts a prewarm before about a third of the rounds. A refused
          // prewarm throws, and the catch then skips that round's load and unload too.
          if ((worker + round) % 3 == 0) models->prewarmModels();
          models->loadModels();
          models->unloadModels();
        } catch (const MorvaneCoreError&) {
          // Prewarming after another thread loaded is refused; that is the state rule at work.
        }
      }
    }));
  }
  for (auto& worker : workers) ASSERT_TRUE(worker->waitFor(kBound));
  for (auto& worker : workers) worker->value();

  // overlapped shows whether two loader calls ever ran at once. The transition chain must be
  // unbroken, with each change starting where the previous one ended, and it must end at the
  // current state.
  EXPECT_FALSE(loader->overlapped);
  EXPECT_TRUE(consistent);
  const auto changes = transitions();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front().first, ModelState::unloaded);
  for (std::size_t i = 1; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].first, changes[i - 1].second) << "change " << i;
  }
  EXPECT_EQ(changes.back().second, models->modelState());
}

}  // namespace
}  // namespace morvane
