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
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Status = LanguageAvailability::Status;
using testsupport::closedAddress;

constexpr LibreTranslateClient::Timeouts kShortTimeouts{std::chrono::milliseconds(300),
                                                        std::chrono::milliseconds(300)};

class LibreTranslateClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<LibreTranslateClient> client(std::optional<std::string> key = {}) {
    return std::make_shared<LibreTranslateClient>(server.baseUrl(), key, kShortTimeouts);
  }
  // For answers that take long to send on a loaded machine.
  std::shared_ptr<LibreTranslateClient> patientClient() {
    return std::make_shared<LibreTranslateClient>(
        server.baseUrl(), std::nullopt,
        LibreTranslateClient::Timeouts{std::chrono::seconds(30), std::chrono::seconds(30),
                                       std::chrono::seconds(60), std::chrono::seconds(60)});
  }

  testsupport::TranslationTestServer server{{{"en", {"ko", "id"}}, {"ko", {"en"}}, {"id", {}}}};
};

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
       "cannot be reached. Start a LibreTranslate server there (the README says how), or set "
       "QUIBRANT_TRANSLATION_URL to the address of one."},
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

// What a request of the client ends with: nothing, or the error's kind and reason.
struct Outcome {
  std::optional<TranslationError::Case> kind;
  std::string reason;
};

Outcome outcomeOf(const std::function<void()>& request) {
  try {
    request();
  } catch (const TranslationError& error) {
    return {error.kind(), error.what()};
  }
  return {};
}

TEST_F(LibreTranslateClientTest, AnAddressThatIsNoHttpUrlFailsEveryRequestNamingIt) {
  struct Case {
    std::string address;
    std::string shown;  // how the reason names it
  };
  const Case cases[] = {
      {"localhost:5000", "localhost:5000"},
      {"127.0.0.1:5000", "127.0.0.1:5000"},
      {"ftp://127.0.0.1:5000", "ftp://127.0.0.1:5000"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"http://", "http://"},
      {"http://127.0.0.1:99999", "http://127.0.0.1:99999"},
      {"http://user:secret@127.0.0.1:99999", "http://127.0.0.1:99999"},
      {"user:secret@localhost:5000", "localhost:5000"},
      {"", ""},
      {"\x1b]0;x\x07http://127.0.0.1\r\n:5000\xff", "]0;xhttp://127.0.0.1 :5000\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    LibreTranslateClient client(c.address, {}, kShortTimeouts);
    const std::function<void()> requests[] = {
        [&] { client.status("ko", "en"); },
        [&] { client.languages(); },
        [&] { client.prepare("ko", "en"); },
        [&] { client.translate("hello", "en", "ko"); },
    };
    for (const auto& request : requests) {
      const Outcome outcome = outcomeOf(request);
      EXPECT_EQ(outcome.kind, TranslationError::Case::invalidAddress);
      EXPECT_THAT(outcome.reason, HasSubstr("address \"" + c.shown + "\" is not a valid http"));
    }
  }
}

// Sent to the server, never shown: the reasons of a failed request name the address without them.
TEST_F(LibreTranslateClientTest, AUserAndPasswordInTheAddressAreInNoReason) {
  const auto withUser = [](const std::string& address) {
    return "http://quser:qsecret@" + address.substr(std::string("http://").size());
  };
  struct Case {
    const char* name;
    std::function<void(testsupport::TranslationTestServer&)> arrange;
    bool unreachable;
    const char* reason;
  };
  const Case cases[] = {
      {"slow answer", [](auto& s) { s.stallNext(); }, false, " did not answer within"},
      {"connection refused", [](auto&) {}, true, " cannot be reached."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(server);
    const std::string address = c.unreachable ? closedAddress() : server.baseUrl();
    LibreTranslateClient translator(withUser(address), {}, kShortTimeouts);
    const Outcome outcome = outcomeOf([&] { translator.translate("hello", "en", "ko"); });
    EXPECT_EQ(outcome.kind, TranslationError::Case::serverUnavailable);
    EXPECT_THAT(outcome.reason, HasSubstr("server at " + address + c.reason));
    EXPECT_THAT(outcome.reason, Not(HasSubstr("quser")));
    EXPECT_THAT(outcome.reason, Not(HasSubstr("qsecret")));
  }
}

// A server that sends its answer a byte every 0.1 s never stays idle for the idle limit; the
// deadline ends the request all the same.
TEST_F(LibreTranslateClientTest, EachRequestEndsAtItsDeadlineHoweverSteadilyBytesCome) {
  const LibreTranslateClient::Timeouts timeouts{std::chrono::seconds(3), std::chrono::seconds(3),
                                                std::chrono::seconds(1), std::chrono::seconds(1)};
  LibreTranslateClient dripped(server.baseUrl(), {}, timeouts);
  struct Case {
    const char* name;
    bool headersToo;
    std::function<void()> request;
  };
  const Case cases[] = {
      {"listing, body dripped", false, [&] { dripped.languages(); }},
      {"listing, headers dripped", true, [&] { dripped.languages(); }},
      {"translation, body dripped", false, [&] { dripped.translate("hello", "en", "ko"); }},
      {"translation, headers dripped", true, [&] { dripped.translate("hello", "en", "ko"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.dripNext(c.headersToo, std::chrono::milliseconds(100));
    const Outcome outcome = outcomeOf(c.request);
    EXPECT_EQ(outcome.kind, TranslationError::Case::serverUnavailable);
    EXPECT_THAT(outcome.reason, HasSubstr("did not answer within 1 second."));
  }
}

TEST_F(LibreTranslateClientTest, AnswersPastTheirBoundAreRefused) {
  const std::string huge(8 << 20, 'x');
  struct Case {
    const char* name;
    std::function<void(testsupport::TranslationTestServer&)> arrange;
    bool listing;
    const char* reason;
  };
  const Case cases[] = {
      {"a listing without end",
       [](auto& s) {
         s.answerNextWithoutEnd("[", R"({"code":"xx","name":"xx","targets":["en"]},)",
                                R"({"code":"en","targets":[]}])");
       },
       true, "larger than 1 MB"},
      {"a translation of 8 MB",
       [&](auto& s) {
         s.answerNext(200, json{{"translatedText", huge}}.dump());
       },
       false, "larger than 4 MB"},
      {"a translation without end",
       [](auto& s) { s.answerNextWithoutEnd(R"({"translatedText":")", "xxxxxxxx", R"("})"); },
       false, "larger than 4 MB"},
      {"an error of 8 MB",
       [&](auto& s) {
         s.answerNext(500, json{{"error", huge}}.dump());
       },
       false, "larger than 4 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(server);
    const Outcome outcome = outcomeOf([&] {
      if (c.listing) {
        patientClient()->languages();
      } else {
        patientClient()->translate("hello", "en", "ko");
      }
    });
    EXPECT_EQ(outcome.kind, TranslationError::Case::malformedAnswer);
    EXPECT_THAT(outcome.reason, HasSubstr(c.reason));
  }
}

TEST_F(LibreTranslateClientTest, ServerTextsAreCutAndFreedOfControlCharacters) {
  server.setTranslation("one", "Bell\a and NUL\0 gone,\x1b[2J\r\nline\x7f\tkept"s);
  EXPECT_EQ(patientClient()->translate("one", "en", "ko"), "Bell and NUL gone,[2J\nline kept");

  // Within the size bound, but far longer than the translation of an utterance.
  server.setTranslation("two", std::string(3 << 20, 'a'));
  EXPECT_EQ(patientClient()->translate("two", "en", "ko"),
            std::string(LibreTranslateClient::maxTranslationCharacters, 'a') + "…");

  server.answerNext(400, json{{"error",
                               "\x1b]0;title\x07"
                               "Bad\nrequest" +
                                   std::string(1 << 20, '!')}}
                             .dump());
  const Outcome outcome = outcomeOf([&] { patientClient()->translate("three", "en", "ko"); });
  EXPECT_EQ(outcome.kind, TranslationError::Case::requestFailed);
  EXPECT_THAT(outcome.reason, HasSubstr("status 400: ]0;titleBad request!!!"));
  EXPECT_LT(outcome.reason.size(), 500u);
  EXPECT_EQ(outcome.reason.find_first_of("\x1b\x07\n"), std::string::npos);
}

TEST_F(LibreTranslateClientTest, CancellingTheAvailabilityCheckThrowsNothing) {
  server.stallNext();
  auto slow = std::make_shared<LibreTranslateClient>(
      server.baseUrl(), std::nullopt,
      LibreTranslateClient::Timeouts{std::chrono::seconds(30), std::chrono::seconds(30)});
  Task<Status> task([&] { return slow->status("ko", "en"); });
  task.cancel();
  ASSERT_TRUE(task.waitFor(std::chrono::seconds(10)));
  EXPECT_EQ(task.value(), Status::supported);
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
