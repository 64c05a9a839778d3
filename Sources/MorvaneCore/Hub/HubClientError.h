// The hub client's error: HTTP statuses, transport and file failures, configuration files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace morvane::Hub {

class HubClientError : public std::runtime_error {
 public:
  enum class Case {
    httpStatusCode,
    jsonSerialization,
    downloadError,
    fileNotFound,
    networkError,
    resourceNotFound,
    configurationMissing,
    fileSystemError,
    parseError,
    authorizationRequired,
    parse,
    unexpectedError,
  };

  static HubClientError httpStatusCode(int64_t status);
  static HubClientError jsonSerialization(const std::filesystem::path& fileURL,
                                          const std::string& message);
  static HubClientError downloadError(const std::string& message);
  static HubClientError fileNotFound(const std::string& name);
  // `description`: the transport error's own description.
  static HubClientError networkError(const std::string& description);
  static HubClientError resourceNotFound(const std::string& text);
  static HubClientError configurationMissing(const std::string& fileName);
  static HubClientError fileSystemError(const std::string& description);
  static HubClientError parseError(const std::string& text);
  static HubClientError authorizationRequired();
  static HubClientError parse();
  static HubClientError unexpectedError();

  Case errorCase() const { return case_; }
  // The status of httpStatusCode, else 0.
  int64_t statusCode() const { return statusCode_; }
  // The text payload (message, file name, reason), empty for cases without one.
  const std::string& payload() const { return payload_; }
  // The file of jsonSerialization.
  const std::filesystem::path& fileURL() const { return fileURL_; }

 private:
  HubClientError(Case errorCase, const std::string& description, std::string payload = {})
      : std::runtime_error(description), case_(errorCase), payload_(std::move(payload)) {}

  Case case_;
  int64_t statusCode_ = 0;
  std::string payload_;
  std::filesystem::path fileURL_;
};

}  // namespace morvane::Hub
