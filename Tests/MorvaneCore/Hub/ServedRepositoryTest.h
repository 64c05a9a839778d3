// A test against one repository, owner/repo, served by the hub test server: a configuration, a
// file in a subfolder and 64 KiB of weights, with a cache and a home of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "Support/Net/HubTestServer.h"

namespace morvane::testing {

class ServedRepositoryTest : public ::testing::Test {
 public:
  ServedRepositoryTest() : home_(folder_.path() / "home"), server_(folder_.path() / "served") {
    server_.setLargeFileThreshold(1024);
    writeFile(served("config.json"), R"({"model_type":"whisper"})");
    writeFile(served("sub/vocab.txt"), "a\nb\n");
    writeFile(served("weights.bin"), weights_);
  }

  std::filesystem::path served(const std::string& name) const {
    return folder_.path() / "served/models/owner/repo" / name;
  }
  std::filesystem::path cache() const { return folder_.path() / "cache"; }
  std::filesystem::path cached(const std::string& name) const {
    return cache() / "models/owner/repo" / name;
  }
  std::filesystem::path metadataFolder() const { return cached(".cache/huggingface/download"); }
  std::filesystem::path metadata(const std::string& name) const {
    return metadataFolder() / (name + ".metadata");
  }

 protected:
  HubApi makeHub(const testsupport::HubTestServer& server, std::optional<bool> offline = false,
                 std::optional<std::string> token = std::nullopt) const {
    HubApi hub(cache(), std::move(token), server.endpoint(), false, offline);
    hub.retryDelay = std::chrono::milliseconds(1);
    return hub;
  }
  HubApi makeHub(std::optional<bool> offline = false,
                 std::optional<std::string> token = std::nullopt) const {
    return makeHub(server_, offline, std::move(token));
  }

  // The environment error `body` throws; any other outcome fails the test.
  std::optional<HubApi::EnvironmentError> environmentError(const std::function<void()>& body) {
    try {
      body();
    } catch (const HubApi::EnvironmentError& error) {
      return error;
    } catch (const std::exception& other) {
      ADD_FAILURE() << "unexpected error: " << other.what();
      return std::nullopt;
    }
    ADD_FAILURE() << "no EnvironmentError";
    return std::nullopt;
  }

  TemporaryFolder folder_;
  IsolatedHome home_;
  testsupport::HubTestServer server_;
  std::string weights_ = patternBytes(64 * 1024);
  HubApi::Repo repo_{"owner/repo"};
};

}  // namespace morvane::testing
