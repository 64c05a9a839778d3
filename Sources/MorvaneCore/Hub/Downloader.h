// Transfers one remote file into an incomplete file that survives interruptions, resumes from the
// bytes it already holds, retries transient network failures and moves the finished file into
// place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "MorvaneCore/Hub/Broadcaster.h"
#include "MorvaneCore/Hub/DownloadState.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Net/HttpHeaders.h"

namespace morvane {

class Downloader {
 public:
  class DownloadError : public std::runtime_error {
   public:
    enum class Case { invalidDownloadLocation, unexpectedError, tempFileNotFound };
    // `reason` is the message: what went wrong, and with which URL (shown without credentials).
    DownloadError(Case errorCase, const std::string& reason);
    Case errorCase() const { return case_; }

   private:
    Case case_;
  };

  // `incompleteDestination` must exist before a transfer starts; it is opened without following
  // a link, and anything there but a regular file with one name is replaced by an empty file, the
  // transfer starting from zero. There are no background transfer sessions on Linux:
  // `inBackground` is kept and the transfer runs in the foreground.
  Downloader(std::filesystem::path destination, std::filesystem::path incompleteDestination,
             bool inBackground = false, int64_t chunkSize = 10 * 1024 * 1024);
  ~Downloader();  // cancels a running transfer and waits for it
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Starts a transfer (ending any earlier one of this downloader) and returns a stream of its
  // states: notStarted, then downloading states, then completed or failed. Never throws for the
  // transfer. `timeout` is an idle limit in seconds; a transfer that only runs slowly never times
  // out.
  platform::AsyncStream<DownloadState> startDownload(
      const std::string& url, const std::optional<std::string>& authToken,
      const std::optional<platform::net::HttpHeaders>& headers, std::optional<int64_t> expectedSize,
      double timeout = 10, int64_t numRetries = 5);

  // Stops the transfer; subscribers receive failed with a UrlError "cancelled".
  void cancel();

  // A new subscriber to the states of the current or last transfer.
  platform::AsyncStream<DownloadState> subscribe() { return broadcaster_.subscribe(); }

  // The SHA-256 (lowercase hex) the finished file must have before it is moved into place; a
  // mismatch deletes the incomplete file and fails the transfer. Set before startDownload.
  void setExpectedSha256(std::optional<std::string> digest) { expectedSha256_ = std::move(digest); }

  // The pause before a retry (1 s unless changed).
  void setRetryDelay(std::chrono::milliseconds delay) { retryDelay_ = delay; }

  // The size of the file in bytes; 0 when it does not exist or cannot be read.
  static int64_t incompleteFileSize(const std::filesystem::path& path);

  bool inBackground() const { return inBackground_; }

 private:
  struct Transfer;
  void setUpDownload(const std::string& url, const std::optional<std::string>& authToken,
                     const std::optional<platform::net::HttpHeaders>& headers, double timeout,
                     int64_t numRetries);
  void httpGet(Transfer& transfer, int64_t numRetries);
  void receiveBody(Transfer& transfer, int64_t numRetries, int64_t& retriesLeft);
  void restartFromZero(Transfer& transfer);
  std::optional<int64_t> expectedSize() const;

  std::filesystem::path destination_;
  std::filesystem::path incompleteDestination_;
  bool inBackground_;
  int64_t chunkSize_;
  std::chrono::milliseconds retryDelay_{1000};
  std::optional<std::string> expectedSha256_;
  Broadcaster<DownloadState> broadcaster_;

  mutable std::mutex mutex_;
  std::optional<int64_t> expectedSize_;
  std::optional<platform::Task<void>> task_;
};

}  // namespace morvane
