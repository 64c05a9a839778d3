#include "MorvaneCore/Hub/Downloader.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <system_error>

#include "MorvaneCore/Hub/FileManagerExtensions.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "Platform/Concurrency/Cancellation.h"
#include "Platform/Files/SoleFile.h"
#include "Platform/Net/HttpClient.h"
#include "Platform/Net/Url.h"
#include "Platform/Net/UrlError.h"

namespace morvane {

namespace fs = std::filesystem;
using platform::net::HttpClient;
using platform::net::HttpHeaders;
using platform::net::HttpRequest;
using platform::net::HttpResponse;
using platform::net::UrlError;
using platform::net::urlWithoutCredentials;

namespace {

using Clock = std::chrono::steady_clock;

// A ranged request that cannot be resumed: the incomplete file is not a prefix of the file, or the
// server answered with another range. The file is fetched again from offset 0.
struct RangeNotResumable {};

// The first byte a "Content-Range: bytes <first>-<last>/<size>" names, if it names one.
std::optional<int64_t> contentRangeStart(const std::optional<std::string>& header) {
  if (!header || !header->starts_with("bytes ")) return std::nullopt;
  int64_t first = 0;
  const char* begin = header->data() + 6;
  const char* end = header->data() + header->size();
  const auto [next, error] = std::from_chars(begin, end, first);
  if (error != std::errc() || next == begin || next == end || *next != '-') return std::nullopt;
  return first;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Cannot write the incomplete file");
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Sleeps for `delay` unless the current task is cancelled first, which throws CancellationError.
void pause(std::chrono::milliseconds delay) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_for(lock, platform::currentStopToken(), delay, [] { return false; });
  platform::checkCancellation();
}

}  // namespace

struct Downloader::Transfer {
  HttpRequest request;
  platform::files::Descriptor file;
  int64_t downloadedSize = 0;  // bytes the incomplete file holds
  int64_t furthest = 0;        // the most it held after a whole chunk, this transfer
  bool responseSeen = false;
};

Downloader::DownloadError::DownloadError(Case errorCase, const std::string& reason)
    : std::runtime_error(reason), case_(errorCase) {}

Downloader::Downloader(fs::path destination, fs::path incompleteDestination, bool inBackground,
                       int64_t chunkSize)
    : destination_(std::move(destination)),
      incompleteDestination_(std::move(incompleteDestination)),
      inBackground_(inBackground),
      chunkSize_(chunkSize),
      broadcaster_([] { return DownloadState::notStarted(); }) {}

Downloader::~Downloader() {
  std::optional<platform::Task<void>> task;
  {
    std::lock_guard lock(mutex_);
    task.swap(task_);
  }
}

int64_t Downloader::incompleteFileSize(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

std::optional<int64_t> Downloader::expectedSize() const {
  std::lock_guard lock(mutex_);
  return expectedSize_;
}

platform::AsyncStream<DownloadState> Downloader::startDownload(
    const std::string& url, const std::optional<std::string>& authToken,
    const std::optional<HttpHeaders>& headers, std::optional<int64_t> expectedSize, double timeout,
    int64_t numRetries) {
  std::optional<platform::Task<void>> previous;
  {
    std::lock_guard lock(mutex_);
    previous.swap(task_);
  }
  // Two transfers must never write the same incomplete file: the earlier one ends first.
  previous.reset();
  // A new transfer's subscribers must not mistake the previous transfer's outcome for theirs.
  broadcaster_.forgetLatest();
  auto stream = broadcaster_.subscribe();
  std::lock_guard lock(mutex_);
  expectedSize_ = expectedSize;
  task_.emplace([=, this] { setUpDownload(url, authToken, headers, timeout, numRetries); });
  return stream;
}

void Downloader::cancel() {
  std::lock_guard lock(mutex_);
  if (task_) task_->cancel();
  broadcaster_.broadcast(DownloadState::failed(
      std::make_exception_ptr(UrlError(UrlError::Case::cancelled, "cancelled"))));
}

void Downloader::setUpDownload(const std::string& url, const std::optional<std::string>& authToken,
                               const std::optional<HttpHeaders>& headers, double timeout,
                               int64_t numRetries) {
  Transfer transfer;
  transfer.request = HttpRequest(url);
  transfer.request.headers = headers.value_or(HttpHeaders());
  // An empty token is no token: "Bearer " alone would only be refused.
  if (authToken && !authToken->empty())
    transfer.request.headers.set("Authorization", "Bearer " + *authToken);
  transfer.request.timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
  transfer.request.maxRedirects = 10;

  const std::optional<int64_t> expected = expectedSize();
  int64_t resumeSize = 0;
  std::exception_ptr opening;
  try {
    // Never through a link, nor into a second name of another file: whatever stands at the path
    // and is not the partial file itself gives way to an empty one, and the transfer starts afresh.
    transfer.file =
        platform::files::openSoleFile(incompleteDestination_, platform::files::WhenMissing::fail);
    const auto failed = [&] {
      return fs::filesystem_error("", incompleteDestination_,
                                  std::error_code(errno, std::generic_category()));
    };
    resumeSize = lseek(transfer.file.get(), 0, SEEK_END);
    if (resumeSize < 0) throw failed();
    // A file already as long as the remote one (or longer) can only be wrong: start it again.
    if (expected && resumeSize > 0 && resumeSize >= *expected) {
      if (ftruncate(transfer.file.get(), 0) != 0 || lseek(transfer.file.get(), 0, SEEK_SET) < 0)
        throw failed();
      resumeSize = 0;
    }
  } catch (const fs::filesystem_error& error) {
    opening = std::make_exception_ptr(fs::filesystem_error("Cannot open the incomplete file",
                                                           incompleteDestination_, error.code()));
    resumeSize = 0;
  }
  transfer.downloadedSize = resumeSize;
  transfer.furthest = resumeSize;
  const double fraction = resumeSize >= 1 && expected && *expected >= 1
                              ? static_cast<double>(resumeSize) / static_cast<double>(*expected)
                              : 0;
  broadcaster_.broadcast(DownloadState::downloading(fraction, std::nullopt));
  if (opening) {
    broadcaster_.broadcast(DownloadState::failed(opening));
    return;
  }
  try {
    httpGet(transfer, numRetries);
    platform::checkCancellation();
    transfer.file = platform::files::Descriptor();
    // A server that lied about offsets leaves a file of the right size with the wrong bytes.
    if (expectedSha256_ && HubApi::computeFileHash(incompleteDestination_) != *expectedSha256_) {
      std::error_code ignored;
      fs::remove(incompleteDestination_, ignored);
      throw HubApi::EnvironmentError::fileIntegrityError("Hash mismatch for " +
                                                         destination_.filename().string());
    }
    moveDownloadedFile(incompleteDestination_, destination_);
    broadcaster_.broadcast(DownloadState::completed(destination_));
  } catch (...) {
    transfer.file = platform::files::Descriptor();
    broadcaster_.broadcast(DownloadState::failed(std::current_exception()));
  }
}

void Downloader::httpGet(Transfer& transfer, int64_t numRetries) {
  int64_t retriesLeft = numRetries;
  bool restarted = false;
  for (;;) {
    try {
      receiveBody(transfer, numRetries, retriesLeft);
      break;
    } catch (const RangeNotResumable&) {
      if (restarted)
        throw DownloadError(DownloadError::Case::unexpectedError,
                            "The server cannot resume the download of " +
                                urlWithoutCredentials(transfer.request.url));
      restarted = true;
      restartFromZero(transfer);
    } catch (const UrlError& error) {
      // Failing to obtain a response is final; a body that breaks off is fetched again from the
      // last written byte, unless the transfer was cancelled.
      if (error.code() == UrlError::Case::cancelled) throw;
      if (!transfer.responseSeen || retriesLeft <= 0)
        throw UrlError(error.code(), std::string(error.what()) + " (" +
                                         urlWithoutCredentials(transfer.request.url) + ")");
      pause(retryDelay_);
      --retriesLeft;
    }
  }
  const off_t size = lseek(transfer.file.get(), 0, SEEK_END);
  if (size < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot seek the incomplete file");
  const std::optional<int64_t> expected = expectedSize();
  if (expected && *expected != size)
    throw DownloadError(DownloadError::Case::unexpectedError,
                        "The download of " + urlWithoutCredentials(transfer.request.url) +
                            " ended with " + std::to_string(size) + " bytes instead of " +
                            std::to_string(*expected));
}

void Downloader::restartFromZero(Transfer& transfer) {
  if (ftruncate(transfer.file.get(), 0) != 0 || lseek(transfer.file.get(), 0, SEEK_SET) < 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot truncate the incomplete file");
  }
  transfer.downloadedSize = 0;
}

void Downloader::receiveBody(Transfer& transfer, int64_t numRetries, int64_t& retriesLeft) {
  HttpRequest request = transfer.request;
  const bool ranged = transfer.downloadedSize >= 1;
  if (ranged)
    request.headers.set("Range", "bytes=" + std::to_string(transfer.downloadedSize) + "-");
  transfer.responseSeen = false;
  const std::optional<int64_t> expected = expectedSize();
  std::string chunk;
  chunk.reserve(static_cast<size_t>(chunkSize_));
  auto lastReportTime = Clock::now();
  int64_t lastReportBytes = transfer.downloadedSize;

  auto onResponse = [&](const HttpResponse& response) {
    if (ranged && response.statusCode == 416) throw RangeNotResumable();
    if (response.statusCode < 200 || response.statusCode > 299)
      throw DownloadError(
          DownloadError::Case::unexpectedError,
          "The server answered HTTP status " + std::to_string(response.statusCode) + " for " +
              urlWithoutCredentials(response.url.empty() ? request.url : response.url));
    transfer.responseSeen = true;
    // Bytes from another offset than asked would be appended in the wrong place.
    if (ranged && response.statusCode == 206 &&
        contentRangeStart(response.headers.value("Content-Range")) != transfer.downloadedSize)
      throw RangeNotResumable();
    // A server that ignores Range sends the whole file: it replaces what we held.
    if (ranged && response.statusCode != 206) {
      restartFromZero(transfer);
      lastReportBytes = 0;
    }
  };
  auto keepChunk = [&] {
    writeAll(transfer.file.get(), chunk);
    transfer.downloadedSize += static_cast<int64_t>(chunk.size());
    chunk.clear();
  };
  auto writeChunk = [&] {
    keepChunk();
    // Only a whole chunk past what was reached before earns new retries: a server that breaks
    // every body at the same point after a restart, or after a few bytes, must not make the
    // transfer loop for ever.
    if (transfer.downloadedSize > transfer.furthest) {
      transfer.furthest = transfer.downloadedSize;
      retriesLeft = numRetries;
    }
    if (!expected) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - lastReportTime).count();
    const double fraction = *expected == 0 ? 0
                                           : static_cast<double>(transfer.downloadedSize) /
                                                 static_cast<double>(*expected);
    const std::optional<double> speed =
        elapsed > 0 ? std::optional<double>(
                          static_cast<double>(transfer.downloadedSize - lastReportBytes) / elapsed)
                    : std::nullopt;
    broadcaster_.broadcast(DownloadState::downloading(fraction, speed));
    lastReportTime = now;
    lastReportBytes = transfer.downloadedSize;
  };
  auto onBody = [&](std::string_view data) {
    while (!data.empty()) {
      const std::size_t room = static_cast<std::size_t>(chunkSize_) - chunk.size();
      chunk.append(data.substr(0, room));
      data.remove_prefix(std::min(room, data.size()));
      if (chunk.size() == static_cast<std::size_t>(chunkSize_)) writeChunk();
    }
  };
  try {
    HttpClient().send(request, onResponse, onBody);
  } catch (const UrlError&) {
    // Bytes that arrived before the transfer broke are sound: keep them, so a retry or a later
    // resume asks only for what follows.
    if (!chunk.empty()) keepChunk();
    throw;
  }
  if (!chunk.empty()) keepChunk();
}

}  // namespace morvane
