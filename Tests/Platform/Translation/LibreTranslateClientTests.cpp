#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/Task.h"
#include "Platform/Translation/LanguageAvailability.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Platform/Translation/TranslationError.h"
#include "Platform/Translation/TranslationSession.h"
#include "Support/Net/TranslationTestServer.h"

namespace platform::translation {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using Status = LanguageAvailability::Status;

constexpr LibreTranslateClient::Timeouts kShortTimeouts{std::chrono::milliseconds(300),
                                                        std::chrono::milliseconds(300)};

class LibreTranslateClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<LibreTranslateClient> client(std::optional<std::string> key = {}) {
    return std::make_shared<LibreTranslateClient>(server.baseUrl(), key, kShortTimeouts);
  }

  testsupport::TranslationTestServer server{{{"en", {"ko", "id"}}, {"ko", {"en"}}, {"id", {}}}};
};

// The address of a server that has just gone away: nothing listens there.
std::string closedAddress() {
  testsupport::HttpTestServer gone([](const auto&, auto& connection) { connection.close(); });
  return gone.baseUrl();
}

TEST_F(LibreTranslateClientTest, AvailabilityFollowsTheServersPairs) {
  struct Case {
    const char* source;
    const char* target;
    Status status;
  };
  const Case cases[] = {
      {"ko", "en", Status::installed},   {"en", "id", Status::installed},
      {"ko", "id", Status::supported},   {"id", "en", Status::supported},
      {"ko", "fr", Status::unsupported}, {"xx", "en", Status::unsupported},
  };
  LanguageAvailability availability(client());
  for (const Case& c : cases) {
    EXPECT_EQ(availability.status(c.source, c.target), c.status) << c.source << "→" << c.target;
  }
}

TEST_F(LibreTranslateClientTest, AnUnreachableOrBrokenServerReadsAsSupported) {
  LibreTranslateClient unreachable(closedAddress(), {}, kShortTimeouts);
  EXPECT_EQ(unreachable.status("ko", "en"), Status::supported);
  server.answerNext(200, "not json");
  EXPECT_EQ(client()->status("ko", "en"), Status::supported);
}

TEST_F(LibreTranslateClientTest, PreparationListsThePairAndWarmsItUp) {
  TranslationSession session({"ko", "en"}, client("secret"));
  session.prepareTranslation();
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/languages", "/translate"}));
  ASSERT_EQ(server.translateBodies().size(), 1u);
  const json warmUp = json::parse(server.translateBodies().front());
  EXPECT_EQ(warmUp["source"], "ko");
  EXPECT_EQ(warmUp["target"], "en");
  EXPECT_EQ(warmUp["api_key"], "secret");
}

TEST_F(LibreTranslateClientTest, PreparingAMissingPairSaysItIsNotInstalled) {
  TranslationSession session({"ko", "id"}, client());
  try {
    session.prepareTranslation();
    FAIL() << "prepared a pair the server lacks";
  } catch (const TranslationError& error) {
    EXPECT_EQ(error.kind(), TranslationError::Case::notInstalled);
    EXPECT_THAT(error.what(), HasSubstr("not installed"));
  }
  EXPECT_TRUE(server.translateBodies().empty());
}

TEST_F(LibreTranslateClientTest, TranslatesWithTheSessionsPair) {
  server.setTranslation("안녕하세요", "Hello");
  TranslationSession session({"ko", "en"}, client());
  const auto response = session.translate("안녕하세요");
  EXPECT_EQ(response.sourceText, "안녕하세요");
  EXPECT_EQ(response.targetText, "Hello");
  const json query = json::parse(server.translateBodies().back());
  EXPECT_EQ(query,
            (json{{"q", "안녕하세요"}, {"source", "ko"}, {"target", "en"}, {"format", "text"}}));

  // Bytes that are not UTF-8 are sent replaced instead of failing the request.
  EXPECT_EQ(session.translate("caf\xE9").targetText, "en: caf\uFFFD");
}

TEST_F(LibreTranslateClientTest, FailuresCarryAReasonAUserCanRead) {
  struct Case {
    const char* name;
    std::function<void(testsupport::TranslationTestServer&)> arrange;
    bool unreachable;
    TranslationError::Case kind;
    const char* reason;
  };
  const Case cases[] = {
      {"bad request",
       [](auto& s) { s.answerNext(400, R"({"error":"Invalid request: missing q parameter"})"); },
       false, TranslationError::Case::requestFailed,
       "status 400: Invalid request: missing q parameter"},
      {"server error", [](auto& s) { s.answerNext(500, "<html>oops</html>"); }, false,
       TranslationError::Case::requestFailed, "status 500"},
      {"malformed JSON", [](auto& s) { s.answerNext(200, "{\"translatedText\": "); }, false,
       TranslationError::Case::malformedAnswer, "not JSON"},
      {"answer without text", [](auto& s) { s.answerNext(200, "{\"text\": \"x\"}"); }, false,
       TranslationError::Case::malformedAnswer, "without a translated text"},
      {"slow answer", [](auto& s) { s.stallNext(); }, false,
       TranslationError::Case::serverUnavailable, "did not answer within"},
      {"connection refused", [](auto&) {}, true, TranslationError::Case::serverUnavailable,
       "cannot be reached"},
  };
  for (const Case& c : cases) {
    c.arrange(server);
    LibreTranslateClient translator(c.unreachable ? closedAddress() : server.baseUrl(), {},
                                    kShortTimeouts);
    try {
      translator.translate("hello", "en", "ko");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const TranslationError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.name;
      EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.name;
    }
  }
}

// A server that goes away mid-session and comes back where it was: the session fails while it is
// gone and translates again once it is back, over a fresh connection.
TEST_F(LibreTranslateClientTest, ASessionOutlivesARestartOfTheServer) {
  TranslationSession session({"ko", "en"}, client());
  EXPECT_EQ(session.translate("하나").targetText, "en: 하나");
  for (int restart = 0; restart < 2; ++restart) {
    server.stop();
    try {
      session.translate("둘");
      ADD_FAILURE() << "no error from a stopped server";
    } catch (const TranslationError& error) {
      EXPECT_EQ(error.kind(), TranslationError::Case::serverUnavailable);
    }
    server.start();
    EXPECT_EQ(session.translate("셋").targetText, "en: 셋");
  }
}

TEST_F(LibreTranslateClientTest, CancellingTheTaskEndsAStalledTranslation) {
  server.stallNext();
  auto slow = std::make_shared<LibreTranslateClient>(
      server.baseUrl(), std::nullopt,
      LibreTranslateClient::Timeouts{std::chrono::seconds(30), std::chrono::seconds(30)});
  Task<std::string> task([&] { return slow->translate("hello", "en", "ko"); });
  task.cancel();
  ASSERT_TRUE(task.waitFor(std::chrono::seconds(10)));
  EXPECT_THROW(task.value(), CancellationError);
}

}  // namespace
}  // namespace platform::translation
