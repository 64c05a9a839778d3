// The cache's own files under a neighbour who plants links and names in it and a hub that sends
// names and headers meant to overwrite them: nothing is written through, nothing is readable by
// others, nothing stored that a later run cannot read.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

#include "HubTestSupport.h"
#include "MorvaneCore/Hub/HubApi.h"
#include "ServedRepositoryTest.h"
#include "Support/Net/HubTestServer.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using EnvironmentError = HubApi::EnvironmentError;
using testing::patternBytes;
using testing::readFile;
using testing::writeFile;

class CacheFilesTest : public testing::ServedRepositoryTest {
 protected:
  fs::path incomplete(const std::string& name) const {
    return metadataFolder() / (name + "." + HubApi::computeFileHash(served(name)) + ".incomplete");
  }
};

struct Planted {
  const char* what;
  // Puts something at `path` that points at `victim`, a file of someone else's.
  std::function<void(const fs::path& path, const fs::path& victim)> plant;
  bool atLock;  // at the lock file, else at the partial file
};

// A neighbour who can write in the cache folder plants a link or a second name of a file of the
// user's where the partial or the lock file goes: the download must write neither through it
// nor create its target, and must still end with the right bytes.
TEST_F(CacheFilesTest, PlantedLinksAndNamesAtThePartialAndLockFilesAreReplacedNotWrittenThrough) {
  const auto link = [](const fs::path& path, const fs::path& victim) {
    fs::create_symlink(victim, path);
  };
  const auto danglingLink = [](const fs::path& path, const fs::path& victim) {
    fs::remove(victim);
    fs::create_symlink(victim, path);
  };
  const auto hardLink = [](const fs::path& path, const fs::path& victim) {
    fs::create_hard_link(victim, path);
  };
  const auto fifo = [](const fs::path& path, const fs::path&) { ::mkfifo(path.c_str(), 0600); };
  const Planted cases[] = {
      {"a link at the partial file", link, false},
      {"a dangling link at the partial file", danglingLink, false},
      {"a second name at the partial file", hardLink, false},
      {"a named pipe at the partial file", fifo, false},
      {"a link at the lock file", link, true},
      {"a dangling link at the lock file", danglingLink, true},
      {"a second name at the lock file", hardLink, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache());
    const fs::path victim = folder_.path() / "home/precious.txt";
    writeFile(victim, "precious");
    const fs::path path =
        c.atLock ? metadataFolder() / "weights.bin.lock" : incomplete("weights.bin");
    fs::create_directories(path.parent_path());
    c.plant(path, victim);
    const bool victimExisted = fs::exists(victim);

    ASSERT_NO_THROW(makeHub(server_).snapshot(repo_, "main", {"weights.bin"}));
    EXPECT_TRUE(testing::holdsBytes(cached("weights.bin"), weights_));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cached("weights.bin"))));
    EXPECT_EQ(fs::exists(victim), victimExisted) << "the link's target was created";
    if (victimExisted) {
      EXPECT_EQ(readFile(victim), "precious");
      EXPECT_EQ(fs::hard_link_count(victim), 1u) << "the planted name was kept";
    }
  }
}

mode_t permissionsOf(const fs::path& path) {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) != 0) return 07777;
  return status.st_mode & 07777;
}

// Under any umask the folders the cache makes are the user's alone, and so are its files: the
// cached files, their metadata, partial and lock files.
TEST_F(CacheFilesTest, TheFoldersAndFilesOfTheCacheAreTheOwnersAloneWhateverTheUmask) {
  const mode_t previous = ::umask(0);
  makeHub(server_).snapshot(repo_);
  ::umask(previous);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(cache())) {
    const mode_t permissions = permissionsOf(entry.path());
    if (entry.is_directory()) {
      EXPECT_EQ(permissions, 0700u) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(permissions & 077, 0u) << entry.path() << " is readable by others";
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_EQ(permissionsOf(cache()), 0700u);
}

// What another local user (nobody) can do in the cache, tried in a child process switched to that
// user: read a cached file, list the repository folder, plant a name beside the metadata. Each
// is true when the system allowed it; nothing when the child did not report within 10 s.
struct Neighbour {
  bool reads, lists, plants;
};

std::optional<Neighbour> whatAnotherUserCanDo(const fs::path& file, const fs::path& folder,
                                              const fs::path& planted) {
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(64);
    const int readable = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    DIR* listing = ::opendir(folder.c_str());
    const int plantedFile =
        ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    ::_exit((readable >= 0 ? 1 : 0) | (listing ? 2 : 0) | (plantedFile >= 0 ? 4 : 0));
  }
  int status = 0;
  for (int waited = 0; waited < 1000; ++waited) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) == 64) return std::nullopt;
      const int can = WEXITSTATUS(status);
      return Neighbour{(can & 1) != 0, (can & 2) != 0, (can & 4) != 0};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return std::nullopt;
}

// Another local user can neither read the cache nor plant anything in it, even where the folders
// above it let them through and the umask would have let them in.
TEST_F(CacheFilesTest, AnotherUserCanNeitherReadTheCacheNorPlantInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root; skipped";
  fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_exec | fs::perms::group_read |
                                      fs::perms::others_read);
  const mode_t previous = ::umask(0);
  makeHub(server_).snapshot(repo_);
  ::umask(previous);
  const auto neighbour = whatAnotherUserCanDo(cached("config.json"), cached(""),
                                              metadataFolder() / "weights.bin.lock.planted");
  ASSERT_TRUE(neighbour) << "the other user's attempts did not report";
  EXPECT_FALSE(neighbour->reads);
  EXPECT_FALSE(neighbour->lists);
  EXPECT_FALSE(neighbour->plants);
}

// The listing is the server's word: a name under the cache's own ".cache" folder would have the
// server's bytes written over the metadata, partial or lock files.
TEST_F(CacheFilesTest, ListedNamesUnderTheCachesOwnFolderAreRefusedLikeNamesThatLeaveIt) {
  makeHub(server_).snapshot(repo_, "main", {"config.json"});
  const std::string metadataBefore = readFile(metadataFolder() / "config.json.metadata");
  writeFile(folder_.path() / "forged", "forged");
  for (const char* name : {".cache/huggingface/download/config.json.metadata",
                           "./.cache/huggingface/x.lock", ".cache/other", ".cache"}) {
    SCOPED_TRACE(name);
    testsupport::HubTestServer server(folder_.path() / "served");
    server.addListedFile("owner/repo", name, folder_.path() / "forged");
    const auto error = environmentError([&] { makeHub(server).snapshot(repo_); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), EnvironmentError::Case::invalidMetadataError);
    EXPECT_EQ(error->message(), std::string("Unsafe file name: ") + name);
    EXPECT_EQ(readFile(metadataFolder() / "config.json.metadata"), metadataBefore);
    for (const auto& request : server.requests())
      EXPECT_EQ(request.path.find(".cache"), std::string::npos) << request.path;
  }
  // A folder that merely begins so, deeper down, is the repository's own.
  testsupport::HubTestServer server(folder_.path() / "served");
  server.addListedFile("owner/repo", "sub/.cache/notes.txt", folder_.path() / "forged");
  ASSERT_NO_THROW(makeHub(server).snapshot(repo_));
  EXPECT_EQ(readFile(cached("sub/.cache/notes.txt")), "forged");
}

// A commit hash goes into the metadata file as a line: one holding a line break or bytes that are
// not UTF-8 would make the file unreadable on every later run, and the file downloaded again.
TEST_F(CacheFilesTest, CommitHashesThatCannotBeStoredAsTextAreRefusedAndNotStored) {
  for (const std::string& commit : {std::string("0123\v4567"),
                                    std::string("ab\x01"
                                                "cd"),
                                    std::string("\xff\xfe"), std::string("a\xE2\x80\xA8z")}) {
    SCOPED_TRACE(::testing::PrintToString(commit));
    fs::remove_all(cache());
    server_.setCommitHash(commit);
    const auto error =
        environmentError([&] { makeHub(server_).snapshot(repo_, "main", {"config.json"}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Unsafe commit hash: " + commit);
    EXPECT_FALSE(fs::exists(metadataFolder() / "config.json.metadata"));
    EXPECT_FALSE(fs::exists(cached("config.json")));
  }
}

}  // namespace
}  // namespace morvane
