// Where the model downloader finds and fetches models: the hub cache, the repository, a local
// model folder and the hub client's settings.
#pragma once

#include <optional>
#include <string>

namespace morvane {

struct ModelDownloadConfig {
  std::optional<std::string>
      downloadBase;       // path of the hub cache root; absent: the hub client's default
  std::string modelRepo;  // owner/name
  std::optional<std::string> modelToken;  // absent: looked up as the hub client does
  std::optional<std::string>
      modelFolder;  // path of a local folder that may already hold the models
  bool useBackgroundSession = false;
  std::string endpoint;
  std::string revision;
};

}  // namespace morvane
