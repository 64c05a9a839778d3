// Drives a model set through its life cycle (download or adopt a folder, load, prewarm, unload)
// with the work done by a ModelLoader, reporting every state change.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MorvaneCore/Hub/ModelDownloader.h"
#include "MorvaneCore/Hub/ModelLoader.h"
#include "MorvaneCore/ModelState.h"

namespace morvane {

// Safe to share between threads: operations run one at a time (a second caller waits), while the
// state can be read at any moment. The state callback is called on the thread of the operation
// that changes the state, in order, with no lock held that a read needs; it may read the manager
// and set its state, but must not wait for another thread's operation on it.
// Failures: the loader's errors pass on unchanged; MorvaneCoreError (invalidConfiguration) for an
// operation the state does not allow or a missing model path.
class ModelManager {
 public:
  using ModelStateCallback = std::function<void(ModelState oldState, ModelState newState)>;

  ModelManager(std::shared_ptr<ModelLoader> loader,
               std::shared_ptr<const ModelDownloader> downloader);
  virtual ~ModelManager();
  ModelManager(const ModelManager&) = delete;
  ModelManager& operator=(const ModelManager&) = delete;

  ModelState modelState() const;
  // Stores a different state and then calls the callback with the old and the new one.
  void setModelState(ModelState state);
  ModelStateCallback modelStateCallback() const;
  void setModelStateCallback(ModelStateCallback callback);
  // The folder of the available models, set by downloadModels.
  std::optional<std::filesystem::path> modelPath() const;
  void setModelPath(std::optional<std::filesystem::path> path);
  // The loader's model folder.
  std::optional<std::filesystem::path> modelFolder() const;
  // The unqualified name of the object's own class; the prefix of its log lines.
  std::string loggerName() const;

  const ModelDownloader& downloader() const { return *downloader_; }
  ModelLoader& loader() const { return *loader_; }

  // Loaded when it returns; concurrent callers share one download-and-load run and its outcome.
  virtual void ensureModelsLoaded();
  // From unloaded: adopts the loader's folder or has the loader fetch the models.
  virtual void downloadModels(const ModelDownloader::ProgressCallback& progressCallback = {});
  virtual void prewarmModels();
  virtual void loadModels();
  // Only from loaded or prewarmed; otherwise nothing happens.
  virtual void unloadModels();

  bool isAvailable() const;  // loading, loaded or downloaded
  bool isLoaded() const;

 private:
  class LoadModelsCoordinator;

  std::filesystem::path resolveModelPath() const;

  std::shared_ptr<ModelLoader> loader_;
  std::shared_ptr<const ModelDownloader> downloader_;
  std::unique_ptr<LoadModelsCoordinator> coordinator_;

  // Held for the whole of each operation and each state change, so that changes and their
  // callbacks come in order; recursive so that a callback may set the state.
  mutable std::recursive_mutex operationMutex_;
  // Guards the fields below for the moment of a read or write.
  mutable std::mutex stateMutex_;
  ModelState modelState_ = ModelState::unloaded;
  ModelStateCallback modelStateCallback_;
  std::optional<std::filesystem::path> modelPath_;

  mutable std::once_flag loggerNameOnce_;
  mutable std::string loggerName_;
};

}  // namespace morvane
