// One state of a file transfer, as the downloader publishes it.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>

namespace morvane {

struct DownloadState {
  enum class Case { notStarted, downloading, completed, failed };

  static DownloadState notStarted() { return {}; }
  static DownloadState downloading(double fraction, std::optional<double> speed) {
    DownloadState state;
    state.state = Case::downloading;
    state.fraction = fraction;
    state.speed = speed;
    return state;
  }
  static DownloadState completed(std::filesystem::path location) {
    DownloadState state;
    state.state = Case::completed;
    state.location = std::move(location);
    return state;
  }
  static DownloadState failed(std::exception_ptr error) {
    DownloadState state;
    state.state = Case::failed;
    state.error = std::move(error);
    return state;
  }

  Case state = Case::notStarted;
  double fraction = 0;             // downloading: bytes held / expected size
  std::optional<double> speed;     // downloading: bytes per second over the last interval
  std::filesystem::path location;  // completed: the finished file
  std::exception_ptr error;        // failed: why
};

}  // namespace morvane
