// The settings file under hostile conditions: what stands in its place, who may read it, bytes
// that are not UTF-8, a file it cannot read, and values it cannot hold as they are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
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
using ::testing::HasSubstr;

// Binary mode, so comparisons see the exact bytes.
std::string contents(const fs::path& path) {
  std::ifstream input(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// lstat gives a link's own mode, not its target's, and the mask keeps the setuid, setgid and
// sticky bits as well as the permissions.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The umask of the process while it lives.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, and the destructor puts that back. Copying is barred so
  // that it is put back only once.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

class JsonDefaultsStoreTest : public ::testing::Test {
 protected:
  fs::path storeFile() const { return folder.file("Quibrant/defaults.json"); }
  // Parsing throws on a missing or malformed file, which fails the test.
  json stored() const {
    std::ifstream input(storeFile());
    return json::parse(input);
  }
  // Opens the store on a thread of its own, so that a reader stuck on the file fails the test
  // instead of hanging it; nothing when it has not opened within the bound.
  std::shared_ptr<JsonDefaultsStore> openWithinBound() const {
    // The promise is shared and the path copied into the thread, so a detached thread stuck
    // opening the file still has valid state after this call returns.
    auto opened = std::make_shared<std::promise<std::shared_ptr<JsonDefaultsStore>>>();
    auto future = opened->get_future();
    std::thread([opened, file = storeFile()] {
      opened->set_value(std::make_shared<JsonDefaultsStore>(file));
    }).detach();
    // After 10 s the thread is left running detached and the caller gets null.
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
         // The padding is 2 << 20 = 2,097,152 bytes, over the 1 MB limit. fontSize is there so
         // that reading the file anyway would show.
         std::ofstream(file) << json{{"fontSize", 30.0}, {"pad", std::string(2 << 20, 'x')}};
       },
       "is larger than 1 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder.
    fs::remove_all(storeFile().parent_path());
    fs::create_directories(storeFile().parent_path());
    const fs::path aside = folder.file("aside");
    // Removed first, so the FIFO of one case does not meet the next case's mkfifo.
    fs::remove(aside);
    c.make(storeFile(), aside);

    const auto store = openWithinBound();
    ASSERT_TRUE(store) << "the store did not open";
    // The store starts empty instead of reading what stands at the path.
    EXPECT_EQ(store->object("fontSize"), std::nullopt);
    // The log line reads "settings: <path> " followed by the reason for the case.
    EXPECT_TRUE(test::waitForLogMessage("settings: " + storeFile().string() + " " + c.logged, 5s));

    store->set("oy", 5.0);
    // After the first write the path holds a regular file, not a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(storeFile())));
    const json written = stored();
    // Only the key just set is written; nothing comes over from what stood there before.
    EXPECT_TRUE(written == (json{{"oy", 5.0}})) << written.dump().substr(0, 100);
    // What the link pointed at is left alone.
    EXPECT_TRUE(!fs::exists(fs::symlink_status(aside)) || fs::is_fifo(aside));
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
  }
}

TEST_F(JsonDefaultsStoreTest, ALinkAtTheFileIsReplacedByTheNewFileNotWrittenThrough) {
  const struct {
    const char* name;
    void (*link)(const fs::path& target, const fs::path& file);
  } cases[] = {
      {"a symbolic link", [](const fs::path& t, const fs::path& f) { fs::create_symlink(t, f); }},
      {"a second name", [](const fs::path& t, const fs::path& f) { fs::create_hard_link(t, f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(storeFile().parent_path());
    fs::create_directories(storeFile().parent_path());
    const std::string theirs = R"({"fontSize": 30.0})";
    const fs::path target = folder.write("elsewhere.json", theirs);
    // The store path becomes a link or second name of a file elsewhere.
    c.link(target, storeFile());

    JsonDefaultsStore store(storeFile());
    // Reading follows the link, so the existing setting is kept.
    EXPECT_EQ(store.object("fontSize"), json(30.0));
    store.set("oy", 5.0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(storeFile())));
    // One link means a new file took the path instead of the shared inode being rewritten.
    EXPECT_EQ(fs::hard_link_count(storeFile()), 1u);
    EXPECT_EQ(stored(), (json{{"fontSize", 30.0}, {"oy", 5.0}}));
    // The file elsewhere keeps its text.
    EXPECT_EQ(contents(target), theirs);
  }
}

TEST_F(JsonDefaultsStoreTest, ItsFoldersAndFileAreTheUsersAloneWhateverTheUmask) {
  // Masks from none to everything; with 0777, folders made with the mask alone would be unusable.
  for (const mode_t mask : {0000, 0002, 0022, 0077, 0777}) {
    SCOPED_TRACE(mask);
    const fs::path home = folder.path() / ("home-" + std::to_string(mask));
    fs::create_directories(home);
    {
      const ScopedUmask umask(mask);
      // The first write creates every missing folder as well as the file.
      JsonDefaultsStore(home / "config/Quibrant/defaults.json").set("oy", 5.0);
    }
    EXPECT_EQ(modeOf(home / "config"), 0700u);
    EXPECT_EQ(modeOf(home / "config/Quibrant"), 0700u);
    EXPECT_EQ(modeOf(home / "config/Quibrant/defaults.json"), 0600u);
  }
  // A folder of the user's that exists is left as it is.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  JsonDefaultsStore(folder.file("defaults.json")).set("oy", 5.0);
  EXPECT_EQ(modeOf(folder.path()), 0755u);
}

TEST_F(JsonDefaultsStoreTest, BytesThatAreNotUtf8ReadAsReplacementsAndEveryOtherSettingStays) {
  // Each invalid byte reads as U+FFFD, one per byte, so the two-byte overlong sequence gives two.
  // Where the next text is hex letters, the bad byte is closed in its own literal, because a \x
  // escape would otherwise take them in.
  const struct {
    const char* name;
    std::string text;
    std::string key;
    json value;
  } cases[] = {
      {"in a value",
       "{\"textColorHex\": \"#FF\xff"
       "FFF\", \"fontSize\": 30.0}",
       "textColorHex", "#FF\uFFFDFFF"},
      {"in a key", "{\"a\xfe\": 1.0, \"fontSize\": 30.0}", "a\uFFFD", 1.0},
      {"cut short", "{\"sourceLanguage\": \"caf\xc3\", \"fontSize\": 30.0}", "sourceLanguage",
       "caf\uFFFD"},
      {"overlong", "{\"fontSize\": 30.0, \"x\": \"\xc0\xaf\"}", "x", "\uFFFD\uFFFD"},
      {"Latin-1", "{\"fontSize\": 30.0, \"name\": \"Jos\xe9\"}", "name", "Jos\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(storeFile().parent_path());
    // Writes the raw bytes as they are, creating the folder.
    folder.write("Quibrant/defaults.json", c.text);

    JsonDefaultsStore store(storeFile());
    EXPECT_EQ(store.object("fontSize"), json(30.0));
    EXPECT_EQ(store.object(c.key), c.value);
    store.set("oy", 5.0);
    // A rewrite keeps every key, with the replacements in place.
    EXPECT_EQ(stored(), (json{{"fontSize", 30.0}, {c.key, c.value}, {"oy", 5.0}}));
    // No file is kept aside when the file could be read.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(storeFile().parent_path()), fs::directory_iterator()),
        1);
  }
}

TEST_F(JsonDefaultsStoreTest, AFileThatCannotBeReadIsKeptAsideBeforeTheFirstWrite) {
  const struct {
    const char* name;
    std::string text;
    const char* logged;
  } cases[] = {
      {"damaged", R"({"fontSize": 30.0,)", "is damaged"},
      {"not an object", "[30.0]", "is damaged"},
      {"nested too deep", std::string(600, '[') + std::string(600, ']'), "is damaged"},
      {"larger than 1 MB", R"({"pad": ")" + std::string(2 << 20, 'x') + "\"}",
       "is larger than 1 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(storeFile().parent_path());
    folder.write("Quibrant/defaults.json", c.text);

    JsonDefaultsStore store(storeFile());
    // An unreadable file makes the store start empty.
    EXPECT_EQ(store.object("fontSize"), std::nullopt);
    EXPECT_TRUE(test::waitForLogMessage("settings: " + storeFile().string() + " " + c.logged, 5s));
    // The file is left untouched until the first write.
    EXPECT_TRUE(contents(storeFile()) == c.text) << "moved before any change";

    store.set("oy", 5.0);
    EXPECT_EQ(stored(), (json{{"oy", 5.0}}));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(storeFile().parent_path()))
      if (entry.path() != storeFile()) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    // Only the name's prefix is checked; what follows it is not.
    EXPECT_THAT(aside[0].filename().string(), ::testing::StartsWith("defaults.json.unreadable-"));
    EXPECT_TRUE(contents(aside[0]) == c.text);
    EXPECT_TRUE(test::waitForLogMessage(
        "settings: " + storeFile().string() + " is kept as " + aside[0].string(), 5s));

    // Only what was there at the start is kept aside: later changes replace the file.
    store.set("ox", 6.0);
    // The second write must not keep another copy, so the store file and one copy remain.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(storeFile().parent_path()), fs::directory_iterator()),
        2);
  }
}

TEST_F(JsonDefaultsStoreTest, TextThatIsNotUtf8IsStoredReplacedAndEveryKeyKeepsSaving) {
  JsonDefaultsStore store(storeFile());
  store.set("textColorHex",
            "#FF\xff"
            "FFF");
  // Strings inside arrays are replaced too.
  store.set("preparedTranscriptionModels", json::array({"fast", "acc\xc3"}));
  // An invalid byte in a key is replaced as it would be in a value.
  store.set("bad\xfekey", 1.0);
  store.set("fontSize", 30.0);

  const json expected = {{"textColorHex", "#FF\uFFFDFFF"},
                         {"preparedTranscriptionModels", {"fast", "acc\uFFFD"}},
                         {"bad\uFFFDkey", 1.0},
                         {"fontSize", 30.0}};
  // All four keys are saved; none is dropped for its bytes.
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(store.object("textColorHex"), json("#FF\uFFFDFFF"));
  // A new store reads the file back, so what was written parses.
  EXPECT_EQ(JsonDefaultsStore(storeFile()).object("fontSize"), json(30.0));
}

}  // namespace
}  // namespace quibrant
