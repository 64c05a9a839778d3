// The model-specific work that a ModelManager drives: fetching, loading and releasing a model set.
#pragma once

#include <optional>
#include <string>

#include "MorvaneCore/Hub/ModelDownloader.h"

namespace morvane {

class ModelLoader {
 public:
  virtual ~ModelLoader() = default;

  // A local folder that already holds the models; when present nothing is downloaded.
  virtual std::optional<std::string> modelFolder() const = 0;
  // Makes the models available locally and returns their folder's path.
  virtual std::string resolveModels(const ModelDownloader& downloader,
                                    const ModelDownloader::ProgressCallback& progressCallback) = 0;
  // Loads the models from the folder; `prewarm` marks a prewarming run.
  virtual void load(const std::string& from, bool prewarm) = 0;
  // Releases the loaded models; must not throw.
  virtual void unload() = 0;
};

}  // namespace morvane
