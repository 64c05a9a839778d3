// The settings file under hostile conditions: what stands in its place, and values it cannot hold
// as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "Services/JsonDefaultsStore.h"
#include "Support/Files/TemporaryFolder.h"
#include "TestDebugLog.h"

namespace quibrant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class JsonDefaultsStoreTest : public ::testing::Test {
 protected:
  fs::path storeFile() const { return folder.file("Quibrant/defaults.json"); }
  json stored() const {
    std::ifstream input(storeFile());
    return json::parse(input);
  }
  // Opens the store on a thread of its own, so that a reader stuck on the file fails the test
  // instead of hanging it; nothing when it has not opened within the bound.
  std::shared_ptr<JsonDefaultsStore> openWithinBound() const {
    auto opened = std::make_shared<std::promise<std::shared_ptr<JsonDefaultsStore>>>();
    auto future = opened->get_future();
    std::thread([opened, file = storeFile()] {
      opened->set_value(std::make_shared<JsonDefaultsStore>(file));
    }).detach();
    if (future.wait_for(10s) != std::future_status::ready) return nullptr;
    return future.get();
  }

  testsupport::TemporaryFolder folder;
};

TEST_F(JsonDefaultsStoreTest,
       AFileThatIsNoSmallRegularFileStartsEmptyAndIsReplacedAtTheFirstWrite) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& aside)> make;
    const char* logged;
  };
  const Case cases[] = {
      {"a FIFO",
       [](const fs::path& file, const fs::path&) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a link to a FIFO",
       [](const fs::path& file, const fs::path& aside) {
         ASSERT_EQ(mkfifo(aside.c_str(), 0600), 0);
         fs::create_symlink(aside, file);
       },
       "is not a regular file"},
      {"a link to /dev/zero",
       [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/zero", file); },
       "is not a regular file"},
      {"a file of 2 MB",
       [](const fs::path& file, const fs::path&) {
         std::ofstream(file) << json{{"fontSize", 30.0}, {"pad", std::string(2 << 20, 'x')}};
       },
       "is larger than 1 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(storeFile().parent_path());
    fs::create_directories(storeFile().parent_path());
    const fs::path aside = folder.file("aside");
    fs::remove(aside);
    c.make(storeFile(), aside);

    const auto store = openWithinBound();
    ASSERT_TRUE(store) << "the store did not open";
    EXPECT_EQ(store->object("fontSize"), std::nullopt);
    EXPECT_TRUE(test::waitForLogMessage("settings: " + storeFile().string() + " " + c.logged, 5s));

    store->set("oy", 5.0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(storeFile())));
    const json written = stored();
    EXPECT_TRUE(written == (json{{"oy", 5.0}})) << written.dump().substr(0, 100);
    // What the link pointed at is left alone.
    EXPECT_TRUE(!fs::exists(fs::symlink_status(aside)) || fs::is_fifo(aside));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
  }
}

TEST_F(JsonDefaultsStoreTest, TextThatIsNotUtf8IsStoredReplacedAndEveryKeyKeepsSaving) {
  JsonDefaultsStore store(storeFile());
  store.set("textColorHex",
            "#FF\xff"
            "FFF");
  store.set("preparedTranscriptionModels", json::array({"fast", "acc\xc3"}));
  store.set("bad\xfekey", 1.0);
  store.set("fontSize", 30.0);

  const json expected = {{"textColorHex", "#FF\uFFFDFFF"},
                         {"preparedTranscriptionModels", {"fast", "acc\uFFFD"}},
                         {"bad\uFFFDkey", 1.0},
                         {"fontSize", 30.0}};
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(store.object("textColorHex"), json("#FF\uFFFDFFF"));
  EXPECT_EQ(JsonDefaultsStore(storeFile()).object("fontSize"), json(30.0));
}

}  // namespace
}  // namespace quibrant
