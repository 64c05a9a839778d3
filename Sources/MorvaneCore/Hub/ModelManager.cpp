/*
 * Drives a ModelLoader through download, prewarm, load and unload. The state, callback and path
 * sit under stateMutex_, while the recursive operationMutex_ serialises whole operations. That
 * lets loadModels and prewarmModels call downloadModels, and a callback call setModelState, on the
 * same thread. setModelState copies the callback under the state lock and calls it after releasing
 * that lock. ensureModelsLoaded sends concurrent callers through LoadModelsCoordinator, so one
 * download-and-load run serves them all. A failed resolve, prewarm or load sets the state back to
 * unloaded, logs, and rethrows.
 */
#include "MorvaneCore/Hub/ModelManager.h"

#include <cxxabi.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "MorvaneCore/Logging.h"
#include "MorvaneCore/MorvaneCoreError.h"
#include "Platform/Concurrency/Cancellation.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

enum class Level { debug, info, error };

// The text of the exception being handled.
std::string currentErrorText() {
  // This must be called only inside a catch handler: a bare throw with no active exception calls
  // std::terminate.
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// "morvane::(anonymous namespace)::SpeechModels" becomes "SpeechModels".
std::string unqualifiedName(const std::type_info& type) {
  int status = 0;
  // The demangled buffer is allocated with malloc and freed below. If demangling fails, the
  // mangled name is used as is.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  // Depth tracking makes a "::" inside template arguments or parameter lists count for nothing.
  // For example, "ns::Box<a::B>" gives "Box<a::B>".
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<' || name[i] == '(') ++depth;
    if (name[i] == '>' || name[i] == ')') --depth;
    if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
  }
  return name.substr(start);
}

// "[<name>] <message>"; built by appending, since g++ 12 warns falsely on "literal" + std::string.
void writeLog(Level level, const std::string& name, const std::string& message) {
  std::string line = "[";
  line += name;
  line += "] ";
  line += message;
  switch (level) {
    case Level::debug:
      return Logging::debug(line);
    case Level::info:
      return Logging::info(line);
    case Level::error:
      return Logging::error(line);
  }
}

}  // namespace

// Keeps at most one ensureModelsLoaded run in flight; callers that come while it runs wait for
// its outcome instead of starting another.
class ModelManager::LoadModelsCoordinator {
 public:
  // The first caller creates a Run and executes the operation. Callers that come while it runs get
  // the same Run and only wait for its outcome, including the same exception.
  void run(const std::function<void()>& operation) {
    std::shared_ptr<Run> current;
    bool starts = false;
    {
      std::lock_guard lock(mutex_);
      if (!inflight_) {
        inflight_ = std::make_shared<Run>();
        starts = true;
      }
      // current is taken under the lock, so a waiter keeps the Run alive after inflight_ is reset.
      current = inflight_;
    }
    if (!starts) return current->outcome();
    std::exception_ptr error;
    {
      // The run is shared: one caller's cancellation must not end it for the others.
      platform::CancellationScope shared{std::stop_token()};
      try {
        operation();
      } catch (...) {
        error = std::current_exception();
      }
    }
    // finish comes before the reset. A caller arriving between the two joins this finished run and
    // gets its outcome at once; after the reset, a new caller starts a fresh run.
    current->finish(error);
    {
      std::lock_guard lock(mutex_);
      inflight_.reset();
    }
    // The starting caller gets the same exception as the waiters.
    if (error) std::rethrow_exception(error);
  }

 private:
  struct Run {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;

    // Setting done under the lock lets a waiter that arrives after finish return without blocking.
    void finish(std::exception_ptr outcome) {
      std::lock_guard lock(mutex);
      error = std::move(outcome);
      done = true;
      finished.notify_all();
    }
    void outcome() {
      std::unique_lock lock(mutex);
      // The predicate guards against spurious wakeups.
      finished.wait(lock, [&] { return done; });
      if (error) std::rethrow_exception(error);
    }
  };

  // Guards only inflight_; each Run has its own lock for its outcome.
  std::mutex mutex_;
  std::shared_ptr<Run> inflight_;
};

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader,
                           std::shared_ptr<const ModelDownloader> downloader)
    : loader_(std::move(loader)),
      downloader_(std::move(downloader)),
      coordinator_(std::make_unique<LoadModelsCoordinator>()) {}

// Defined here because LoadModelsCoordinator is incomplete in the header, and unique_ptr's deleter
// needs the complete type.
ModelManager::~ModelManager() = default;

ModelState ModelManager::modelState() const {
  std::lock_guard lock(stateMutex_);
  return modelState_;
}

void ModelManager::setModelState(ModelState state) {
  // The operation lock is always taken before the state lock. Because it is recursive, a callback
  // may set the state on the same thread, and it keeps concurrent changes and their callbacks in
  // order.
  std::lock_guard operation(operationMutex_);
  ModelState old;
  ModelStateCallback callback;
  {
    std::lock_guard lock(stateMutex_);
    // Setting the same state again is a no-op, with no callback.
    if (modelState_ == state) return;
    old = modelState_;
    modelState_ = state;
    callback = modelStateCallback_;
  }
  // This is called outside stateMutex_, so the callback can read the state and path.
  if (callback) callback(old, state);
}

ModelManager::ModelStateCallback ModelManager::modelStateCallback() const {
  std::lock_guard lock(stateMutex_);
  return modelStateCallback_;
}

void ModelManager::setModelStateCallback(ModelStateCallback callback) {
  std::lock_guard lock(stateMutex_);
  modelStateCallback_ = std::move(callback);
}

std::optional<fs::path> ModelManager::modelPath() const {
  std::lock_guard lock(stateMutex_);
  return modelPath_;
}

void ModelManager::setModelPath(std::optional<fs::path> path) {
  std::lock_guard lock(stateMutex_);
  modelPath_ = std::move(path);
}

std::optional<fs::path> ModelManager::modelFolder() const {
  if (auto folder = loader_->modelFolder()) return fs::path(*folder);
  return std::nullopt;
}

std::string ModelManager::loggerName() const {
  // typeid on *this gives the dynamic class. The name is computed once, on first use, and cached.
  std::call_once(loggerNameOnce_, [&] { loggerName_ = unqualifiedName(typeid(*this)); });
  return loggerName_;
}

bool ModelManager::isLoaded() const {
  return modelState() == ModelState::loaded;
}

bool ModelManager::isAvailable() const {
  const ModelState state = modelState();
  // prewarming, prewarmed, downloading and unloaded all count as not available.
  return state == ModelState::loading || state == ModelState::loaded ||
         state == ModelState::downloaded;
}

fs::path ModelManager::resolveModelPath() const {
  // A downloaded path wins over the loader's folder.
  if (auto path = modelPath()) return *path;
  if (auto folder = modelFolder()) return *folder;
  throw MorvaneCoreError::invalidConfiguration(
      "No model path available. Call downloadModels() first, or provide modelFolder.");
}

void ModelManager::ensureModelsLoaded() {
  // This is a fast path outside the coordinator. The check is repeated inside because an earlier
  // run may have loaded the models meanwhile.
  if (isLoaded()) return;
  coordinator_->run([this] {
    if (isLoaded()) return;
    downloadModels();
    loadModels();
  });
}

void ModelManager::downloadModels(const ModelDownloader::ProgressCallback& progressCallback) {
  std::lock_guard operation(operationMutex_);
  const ModelState state = modelState();
  // Any state past unloaded skips, loaded and prewarmed included.
  if (state != ModelState::unloaded) {
    writeLog(Level::debug, loggerName(),
             "Models already downloaded (state: " + description(state) + "), skipping download");
    return;
  }
  // An adopted folder bypasses the loader's resolveModels and the downloader entirely.
  if (auto folder = modelFolder()) {
    writeLog(Level::debug, loggerName(), "modelFolder is set, skipping download");
    setModelPath(*folder);
    setModelState(ModelState::downloaded);
    return;
  }
  writeLog(Level::info, loggerName(), "Starting download process...");
  setModelState(ModelState::downloading);
  std::string path;
  try {
    path = loader_->resolveModels(*downloader_, progressCallback);
  } catch (...) {
    // Back to unloaded, so the next call tries the whole download again.
    setModelState(ModelState::unloaded);
    writeLog(Level::error, loggerName(), "Failed to download models: " + currentErrorText());
    throw;
  }
  setModelPath(fs::path(path));
  setModelState(ModelState::downloaded);
  writeLog(Level::info, loggerName(), "Models downloaded to " + path);
}

void ModelManager::prewarmModels() {
  std::lock_guard operation(operationMutex_);
  // This runs under the same recursive lock, so the download and the prewarm form one operation. A
  // successful download leaves the state at downloaded.
  if (modelState() == ModelState::unloaded) downloadModels();
  const fs::path path = resolveModelPath();
  const ModelState state = modelState();
  if (state == ModelState::prewarmed) {
    writeLog(Level::debug, loggerName(), "Models already prewarmed, skipping");
    return;
  }
  // For example, from loaded, a prewarm throws instead of loading again.
  if (state != ModelState::downloaded) {
    throw MorvaneCoreError::invalidConfiguration("Cannot prewarm in state: " + description(state));
  }
  setModelState(ModelState::prewarming);
  try {
    loader_->load(path.string(), /*prewarm=*/true);
  } catch (...) {
    // Even though the files are present, the state falls back to unloaded, so the next operation
    // calls resolveModels again.
    setModelState(ModelState::unloaded);
    writeLog(Level::error, loggerName(), "Failed to prewarm models: " + currentErrorText());
    throw;
  }
  setModelState(ModelState::prewarmed);
  writeLog(Level::info, loggerName(), "Models prewarmed successfully");
}

void ModelManager::loadModels() {
  std::lock_guard operation(operationMutex_);
  if (modelState() == ModelState::unloaded) downloadModels();
  const fs::path path = resolveModelPath();
  const ModelState state = modelState();
  if (state == ModelState::loaded) {
    writeLog(Level::debug, loggerName(), "Models already loaded, skipping");
    return;
  }
  // Loading starts from downloaded or prewarmed.
  if (state != ModelState::downloaded && state != ModelState::prewarmed) {
    throw MorvaneCoreError::invalidConfiguration("Cannot load in state: " + description(state));
  }
  setModelState(ModelState::loading);
  try {
    loader_->load(path.string(), /*prewarm=*/false);
  } catch (...) {
    setModelState(ModelState::unloaded);
    writeLog(Level::error, loggerName(), "Failed to load models: " + currentErrorText());
    throw;
  }
  setModelState(ModelState::loaded);
  writeLog(Level::info, loggerName(), "Models loaded successfully");
}

void ModelManager::unloadModels() {
  std::lock_guard operation(operationMutex_);
  const ModelState state = modelState();
  // In any other state, including the middle of a download or load, nothing happens.
  if (state != ModelState::loaded && state != ModelState::prewarmed) return;
  setModelState(ModelState::unloading);
  // There is no handler here; this relies on the loader's rule that unload must not throw.
  loader_->unload();
  setModelState(ModelState::unloaded);
}

}  // namespace morvane
