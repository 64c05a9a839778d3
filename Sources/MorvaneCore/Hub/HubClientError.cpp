/*
 * Builds each HubClientError case through the private constructor, which takes the case, the text
 * that what() returns and a payload. The payload carries the caller's argument unchanged, while
 * the what() text usually adds a fixed prefix to it. httpStatusCode and jsonSerialization set
 * their extra field after construction. The last three cases take no argument and leave the
 * payload empty.
 */
#include "MorvaneCore/Hub/HubClientError.h"

namespace morvane::Hub {

HubClientError HubClientError::httpStatusCode(int64_t status) {
  HubClientError error(Case::httpStatusCode,
                       "HTTP error with status code: " + std::to_string(status));
  // The status goes only to statusCode_, not to the payload: httpStatusCode(404) gives what()
  // "HTTP error with status code: 404" and an empty payload.
  error.statusCode_ = status;
  return error;
}

HubClientError HubClientError::jsonSerialization(const std::filesystem::path& fileURL,
                                                 const std::string& message) {
  // Unlike the other cases, the message is the what() text itself, with no prefix, and also the
  // payload.
  HubClientError error(Case::jsonSerialization, message, message);
  error.fileURL_ = fileURL;
  return error;
}

HubClientError HubClientError::downloadError(const std::string& message) {
  return {Case::downloadError, "Download failed: " + message, message};
}

HubClientError HubClientError::fileNotFound(const std::string& name) {
  return {Case::fileNotFound, "File not found: " + name, name};
}

HubClientError HubClientError::networkError(const std::string& description) {
  return {Case::networkError, "Network error: " + description, description};
}

HubClientError HubClientError::resourceNotFound(const std::string& text) {
  return {Case::resourceNotFound, "Resource not found: " + text, text};
}

HubClientError HubClientError::configurationMissing(const std::string& fileName) {
  return {Case::configurationMissing, "Required configuration file missing: " + fileName, fileName};
}

HubClientError HubClientError::fileSystemError(const std::string& description) {
  return {Case::fileSystemError, "File system error: " + description, description};
}

HubClientError HubClientError::parseError(const std::string& text) {
  return {Case::parseError, "Parse error: " + text, text};
}

HubClientError HubClientError::authorizationRequired() {
  return {Case::authorizationRequired,
          "Authentication required. Please provide a valid Hugging Face token."};
}

HubClientError HubClientError::parse() {
  return {Case::parse, "Failed to parse server response."};
}

HubClientError HubClientError::unexpectedError() {
  return {Case::unexpectedError, "An unexpected error occurred."};
}

}  // namespace morvane::Hub
