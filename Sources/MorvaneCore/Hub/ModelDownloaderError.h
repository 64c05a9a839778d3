// The model downloader's error: a model that is neither local nor to be had from the hub.
#pragma once

#include <stdexcept>
#include <string>

namespace morvane {

class ModelDownloaderError : public std::runtime_error {
 public:
  enum class Case { modelUnavailable };

  static ModelDownloaderError modelUnavailable(const std::string& message) {
    return ModelDownloaderError(Case::modelUnavailable, message);
  }

  Case errorCase() const { return case_; }
  // The message itself.
  std::string errorDescription() const { return what(); }

 private:
  ModelDownloaderError(Case errorCase, const std::string& message)
      : std::runtime_error(message), case_(errorCase) {}

  Case case_;
};

}  // namespace morvane
