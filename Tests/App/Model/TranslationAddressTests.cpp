// The translation server's address comes from the environment: whatever it holds, the first check
// of the pair ends in a failure that names it, and the program goes on; a user name and password
// in it are never shown or logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Model/TranslationTask.h"
#include "ModelTestFixture.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Support/Net/HttpTestServer.h"
#include "Support/Process/ScopedEnvironment.h"

namespace testsupport {
namespace {

using namespace quibrant;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

class TranslationAddressTest : public ModelTest {
 protected:
  // Makes the model with `address` as the translation server's.
  void makeModelFor(const std::string& address) {
    const ScopedEnvironment environment(
        std::map<std::string, std::optional<std::string>>{{"QUIBRANT_TRANSLATION_URL", address}});
    AppServices services = world.services();
    services.translationBackend = platform::translation::LibreTranslateClient::fromEnvironment();
    model = std::make_unique<AppModel>(std::move(services));
  }
};

TEST_F(TranslationAddressTest, AnAddressThatIsNoHttpUrlFailsTheFirstCheckNamingIt) {
  for (const char* address : {"localhost:5000", "ftp://127.0.0.1:5000", "http://127.0.0.1:99999"}) {
    SCOPED_TRACE(address);
    makeModelFor(address);
    TranslationTask hook(*model);
    // No set-up can mend the address, so the first check already says why.
    ASSERT_TRUE(waitUntil(
        [&] { return model->translationState().kind() == TranslationState::Case::failed; }));
    EXPECT_THAT(model->translationState().message(),
                HasSubstr("address \"" + std::string(address) + "\" is not a valid http"));
  }
}

TEST_F(TranslationAddressTest, AUserAndPasswordInTheAddressAreNeitherShownNorLogged) {
  const std::string closed = closedAddress().substr(std::string("http://").size());
  const struct {
    std::string address;
    std::string shown;
    bool failsAtFirstCheck;  // otherwise only once set-up is asked for
  } cases[] = {
      {"http://quser:qsecret@127.0.0.1:99999", "address \"http://127.0.0.1:99999\"", true},
      {"http://quser:qsecret@" + closed, "server at http://" + closed + " cannot be reached",
       false},
      {"https://quser@" + closed + "/api", "server at https://" + closed + "/api cannot be reached",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    makeModelFor(c.address);
    TranslationTask hook(*model);
    if (!c.failsAtFirstCheck) {
      ASSERT_TRUE(waitUntil([&] {
        return model->translationState().kind() == TranslationState::Case::notInstalled;
      }));
      model->beginTranslationPreparation();
    }
    ASSERT_TRUE(waitUntil(
        [&] { return model->translationState().kind() == TranslationState::Case::failed; }));
    EXPECT_THAT(model->translationState().message(), HasSubstr(c.shown));
    EXPECT_THAT(model->translationState().message(), Not(HasSubstr("quser")));
    const auto lines = loggedLines();
    EXPECT_THAT(lines, Contains(HasSubstr(c.shown)));
    EXPECT_THAT(lines, Each(Not(HasSubstr("quser"))));
    EXPECT_THAT(lines, Each(Not(HasSubstr("qsecret"))));
  }
}

}  // namespace
}  // namespace testsupport
