/*
 * Tests a translator that translates only while some task is serving a session to it, and
 * otherwise throws TranslationSessionError. Each session reaches a private test translation server
 * through a LibreTranslate client. Text the server was not given a translation for comes back as
 * the target code, a colon and the text, as "id: x" below shows, and serve() uses this to see
 * which session is in place. The tests cancel serving tasks in different orders and check which
 * session, if any, remains.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Concurrency/Task.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Platform/Translation/TranslationError.h"
#include "Services/AppleTranslator.h"
#include "Services/MainActorTranslator.h"
#include "Services/TranslationSessionError.h"
#include "Support/Net/TranslationTestServer.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

using platform::translation::LibreTranslateClient;
using platform::translation::TranslationSession;

class AppleTranslatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<TranslationSession> session(const std::string& source,
                                              const std::string& target) {
    return std::make_shared<TranslationSession>(
        TranslationSession::Configuration{source, target},
        std::make_shared<LibreTranslateClient>(server.baseUrl()));
  }

  // Serves `served` on a task of its own and waits until the translator translates into `target`.
  platform::Task<> serve(std::shared_ptr<TranslationSession> served, const std::string& target) {
    // The lambda holds `served` by value, so the session lives as long as the task; serve() runs
    // on until the task is cancelled.
    platform::Task<> task([this, served] { translator->serve(served); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        // Until the task has installed its session, translate throws and the probe is retried
        // every 5 ms for up to 10 s. With two serving tasks, the probe for the newer target waits
        // until the newer session has replaced the older one.
        if (translator->translate("probe").starts_with(target + ":")) return task;
      } catch (const TranslationSessionError&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the session into " << target << " was never served";
    return task;
  }

  // Cancels `task` and expects serve() to end with the cancellation error.
  static void cancel(platform::Task<>& task) {
    task.cancel();
    ASSERT_TRUE(task.waitFor(std::chrono::seconds(10)));
    // value() rethrows what the serving task ended with.
    EXPECT_THROW(task.value(), platform::CancellationError);
  }

  void expectUnavailable() {
    try {
      translator->translate("hello");
      ADD_FAILURE() << "translated without a session";
    } catch (const TranslationSessionError& error) {
      EXPECT_STREQ(error.what(), "The selected translation session is no longer available.");
    }
  }

  // "ko" translates into "en" and "id"; neither of those translates into anything.
  testsupport::TranslationTestServer server{{{"ko", {"en", "id"}}, {"en", {}}, {"id", {}}}};
  std::shared_ptr<AppleTranslator> translator = std::make_shared<AppleTranslator>();
};

TEST_F(AppleTranslatorTest, TranslatesOnlyWhileASessionIsServed) {
  expectUnavailable();
  server.setTranslation("안녕", "Hi");
  auto task = serve(session("ko", "en"), "en");
  MainActorTranslator pipelineSide(translator);
  EXPECT_EQ(pipelineSide.translate("안녕"), "Hi");
  EXPECT_TRUE(test::waitForLogMessage("translate: '안녕' -> 'Hi'", std::chrono::seconds(5)));
  cancel(task);
  expectUnavailable();
}

TEST_F(AppleTranslatorTest, CancellingTheOlderOfTwoServersKeepsTheNewerSession) {
  auto older = serve(session("ko", "en"), "en");
  auto newer = serve(session("ko", "id"), "id");
  cancel(older);
  // With the older task cancelled, the newer session still answers, so "x" comes back as "id: x".
  EXPECT_EQ(translator->translate("x"), "id: x");
  cancel(newer);
  expectUnavailable();
}

TEST_F(AppleTranslatorTest, AServerCancelledBeforeItStartsInstallsAndClearsAtOnce) {
  auto running = serve(session("ko", "en"), "en");
  // The task spins until it is cancelled, so serve() begins on a task that is already cancelled.
  platform::Task<> late([&] {
    while (!platform::isCancelled()) std::this_thread::yield();
    translator->serve(session("ko", "id"));
  });
  cancel(late);
  expectUnavailable();  // it replaced the running server's session before clearing it
  cancel(running);
}

TEST_F(AppleTranslatorTest, SessionErrorsPassThroughUnchanged) {
  auto task = serve(session("ko", "en"), "en");
  // Only the next request fails, with status 500. Its error must reach the caller as the client's
  // requestFailed, not as a session error.
  server.answerNext(500, "{\"error\":\"model crashed\"}");
  try {
    MainActorTranslator(translator).translate("hello");
    ADD_FAILURE() << "no error";
  } catch (const platform::translation::TranslationError& error) {
    EXPECT_EQ(error.kind(), platform::translation::TranslationError::Case::requestFailed);
  }
  cancel(task);
}

}  // namespace
}  // namespace quibrant
