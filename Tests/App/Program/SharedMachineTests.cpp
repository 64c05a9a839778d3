// The whole program on a machine that another user shares, who made first the names it would use
// in the shared temporary folder: the one instance still holds, and the debug log is still kept,
// in places of the user's own (another user's files need root to make: elsewhere these skip).
// What the hub client reports of files it will not read reaches the debug log.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ProgramSession.h"

namespace programtest {
namespace {

constexpr uid_t kAnotherUser = 65534;

class SharedMachine : public ProgramSession {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making files of another user needs root";
    ProgramSession::SetUp();
  }
  // Makes `path` another user's.
  static void giveAway(const fs::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), kAnotherUser, kAnotherUser), 0) << path;
  }
  static unsigned modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }
  std::vector<std::string> outputLines(const std::string& name) const {
    return linesOf(readFile(user.file(name + ".out")));
  }
};

// The runtime folder that Qt falls back on, $TMPDIR/runtime-$USER, was made by another user
// first, and XDG_RUNTIME_DIR is unset: the lock and socket go to a private folder of the user's.
TEST_F(SharedMachine, WithoutAUsableRuntimeFolderOneInstanceStillHolds) {
  const fs::path temporary = user.path() / "tmp";
  const fs::path taken = temporary / ("runtime-" + std::string(::getpwuid(::geteuid())->pw_name));
  fs::create_directories(taken);
  fs::permissions(taken, fs::perms::owner_all);
  ASSERT_NO_FATAL_FAILURE(giveAway(taken));
  environmentChanges = {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", temporary.string()}};
  const bool rootHadALock = fs::exists(fs::symlink_status("/quibrant.lock"));
  const bool rootHadASocket = fs::exists(fs::symlink_status("/quibrant.socket"));

  start();
  ASSERT_TRUE(logShows("AppModel.prepare: checking screen access"));
  ASSERT_FALSE(panelWindow().empty()) << "no visible window titled Vantorel";
  const auto second = launch("second")->wait(30s);
  ASSERT_TRUE(second.has_value()) << "the second start did not end";
  EXPECT_EQ(*second, 0) << readFile(user.file("second.out"));
  EXPECT_TRUE(logShows("instance: a later start brought the panel forward"));
  EXPECT_EQ(count("AppModel.prepare: "), 1u) << "a second model was made";
  EXPECT_FALSE(program->wait(0ms).has_value()) << "the running program ended";

  const fs::path own = user.path() / "state" / "Quibrant";
  EXPECT_TRUE(fs::exists(own / "quibrant.lock"));
  EXPECT_TRUE(fs::exists(own / "quibrant.socket"));
  EXPECT_EQ(modeOf(own), 0700u);
  EXPECT_TRUE(fs::is_empty(taken));
  // Nothing is made at the root of the file system from an empty folder name.
  for (const auto& [made, was] :
       {std::pair{"/quibrant.lock", rootHadALock}, std::pair{"/quibrant.socket", rootHadASocket}}) {
    if (!was && fs::exists(fs::symlink_status(made))) {
      ADD_FAILURE() << made << " was made";
      fs::remove(made);
    }
  }
}

// /tmp/quib.log, or the file QUIBRANT_DEBUG_LOG names, is another user's: the lines go to the
// user's state folder, and standard error says so once.
TEST_F(SharedMachine, ADebugLogOfAnotherUserGoesToAFileOfTheUsersOwnSayingSoOnce) {
  const fs::path theirs = user.write("theirs.log", "theirs\n");
  fs::permissions(theirs, fs::perms::all);
  ASSERT_NO_FATAL_FAILURE(giveAway(theirs));
  environmentChanges = {{"QUIBRANT_DEBUG_LOG", theirs.string()}};
  logFile = user.path() / "state" / "Quibrant" / "quib.log";

  start();
  ASSERT_TRUE(logShows("AppModel.prepare: checking screen access"));
  ASSERT_FALSE(panelWindow().empty()) << "no visible window titled Vantorel";
  closePanel();
  ASSERT_TRUE(program->wait(30s).has_value()) << "the program did not end after the close";

  EXPECT_EQ(readFile(theirs), "theirs\n");
  EXPECT_EQ(modeOf(logFile.parent_path()), 0700u);
  EXPECT_EQ(modeOf(logFile), 0600u);
  const std::string notice = "Vantorel: " + theirs.string() +
                             " belongs to another user; the debug log is written to " +
                             logFile.string();
  const auto lines = outputLines("program");
  EXPECT_EQ(std::ranges::count(lines, notice), 1) << readFile(user.file("program.out"));
}

using HubReports = ProgramSession;

TEST_F(HubReports, ATokenFileThatIsNoRegularFileIsNamedInTheDebugLog) {
  environmentChanges = {{"HF_TOKEN", std::nullopt},
                        {"HUGGING_FACE_HUB_TOKEN", std::nullopt},
                        {"HF_TOKEN_PATH", "/dev/zero"}};
  start();
  ASSERT_TRUE(logShows("AppModel.prepare: checking screen access"));
  ASSERT_TRUE(pressReturnUntil("whisper.download: resolving model 'base'"));
  EXPECT_TRUE(logShows("hub: Ignoring the token file /dev/zero: expected a regular file"));
  // No token is needed by this hub: the download goes on without one.
  EXPECT_TRUE(logShows("speech model prepared: "));
}

}  // namespace
}  // namespace programtest
