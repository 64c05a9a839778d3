// The translation server's address comes from the environment: whatever it holds, the first check
// of the pair ends in a failure that names it, and the program goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Model/TranslationTask.h"
#include "ModelTestFixture.h"
#include "Platform/Translation/LibreTranslateClient.h"
#include "Support/Process/ScopedEnvironment.h"

namespace testsupport {
namespace {

using namespace quibrant;
using ::testing::HasSubstr;

using TranslationAddressTest = ModelTest;

TEST_F(TranslationAddressTest, AnAddressThatIsNoHttpUrlFailsTheFirstCheckNamingIt) {
  for (const char* address : {"localhost:5000", "ftp://127.0.0.1:5000", "http://127.0.0.1:99999"}) {
    SCOPED_TRACE(address);
    {
      const ScopedEnvironment environment(
          std::map<std::string, std::optional<std::string>>{{"QUIBRANT_TRANSLATION_URL", address}});
      AppServices services = world.services();
      services.translationBackend = platform::translation::LibreTranslateClient::fromEnvironment();
      model = std::make_unique<AppModel>(std::move(services));
    }
    TranslationTask hook(*model);
    // No set-up can mend the address, so the first check already says why.
    ASSERT_TRUE(waitUntil(
        [&] { return model->translationState().kind() == TranslationState::Case::failed; }));
    EXPECT_THAT(model->translationState().message(),
                HasSubstr("address \"" + std::string(address) + "\" is not a valid http"));
  }
}

}  // namespace
}  // namespace testsupport
